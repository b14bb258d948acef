# The hardening Debian gives the programs and libraries it ships (what
# dpkg-buildflags adds): fortified libc calls, a stack protector, and
# relocations resolved at start-up, then read-only. Not in the sanitizer and
# fuzzing trees, which bring their own checks; _FORTIFY_SOURCE only where the
# optimiser runs, which it needs.
if(VKR_SANITIZE STREQUAL "" AND NOT VKR_FUZZ)
    add_compile_options(-fstack-protector-strong)
    if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
        add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
