# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package with a shared library maintainer scripts that call
# ldconfig. Debian replaced those calls by the ldconfig trigger, which the
# library's package declares (libvuza-sdk1/triggers): take the scripts out.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${deb}" NAME)
    if(NOT name MATCHES "libvuza-sdk1_.*\\.deb$")
        continue()
    endif()
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(script postinst postrm)
        file(STRINGS "${tree}/DEBIAN/${script}" lines)
        list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|.ldconfig|fi|)$")
        if(lines)
            message(FATAL_ERROR "${name}: ${script} does more than call ldconfig: ${lines}")
        endif()
        file(REMOVE "${tree}/DEBIAN/${script}")
    endforeach()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
