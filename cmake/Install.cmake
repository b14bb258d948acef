# Where `cmake --install` puts things, and the release number the programs
# report (vkr_version.h, from the project's VERSION).
include(GNUInstallDirs)

# Installed programs find libvuza_sdk by themselves, unless it goes to a
# directory the loader searches anyway (a /usr install, the Debian packages).
if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES
   AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${PROJECT_BINARY_DIR}/generated/vkr_version.h
               @ONLY)
add_library(vkr_version INTERFACE)
target_include_directories(vkr_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
