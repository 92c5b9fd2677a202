# How ten-program is linked when it is built as a product rather than as a
# part of someone else's build: a fast start, the protections its platform
# expects, and the same bytes from the same source wherever it is built.

include(CheckLinkerFlag)

set_target_properties(ten-program PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # No build folder in the binary, whatever folder it was built in.
    target_compile_options(ten-program PRIVATE
        "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
        "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Nearly all of a run is process start-up, and most of that is the
    # dynamic loader resolving libstdc++.  A static position-independent
    # executable skips it and keeps address-space randomisation, which plain
    # -static loses; dropping unused sections of the static libraries
    # shrinks what the start touches.
    option(TEN_PROGRAM_STATIC_PIE
        "Link ten-program as a static position-independent executable" ON)
    check_linker_flag(CXX -static-pie TEN_PROGRAM_HAVE_STATIC_PIE)
    if(TEN_PROGRAM_STATIC_PIE AND TEN_PROGRAM_HAVE_STATIC_PIE)
        target_compile_options(ten-program PRIVATE -ffunction-sections -fdata-sections)
        target_link_options(ten-program PRIVATE -static-pie -Wl,--gc-sections)
    else()
        if(TEN_PROGRAM_STATIC_PIE)
            message(STATUS "The linker cannot make a static PIE (is libc.a installed?): "
                           "linking ten-program dynamically")
        endif()
        include(CheckPIESupported)
        check_pie_supported(LANGUAGES CXX)
    endif()

    target_compile_options(ten-program PRIVATE -fstack-protector-strong)
    target_link_options(ten-program PRIVATE
        -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
elseif(MINGW)
    # Randomised placement with the full 64-bit range, no execution of data,
    # and no link time stamp in the PE header.  The release .exe is what
    # users download, so it is stripped.
    target_link_options(ten-program PRIVATE
        -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--no-insert-timestamp
        $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()
