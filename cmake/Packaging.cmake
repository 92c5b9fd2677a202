# SPDX-License-Identifier: MIT
# What the package command (packaging/MakePackages.cmake) reads of each build.
# Every build, the cross-built ones too, describes its own program's
# packages in program-packages.cmake: the formats its platform declares
# (cmake/Platforms.cmake), the name of their top folder, Debian's name for
# its architecture, and the tools of its own toolchain that strip it.  The
# build that holds the others also writes package-settings.cmake, the
# publisher's settings and the packaging tools, and has the target
# ten-program-packages, which makes every program's packages into one
# release.  Each file sets its values whatever they hold (cmake/Settings.cmake).

include("${CMAKE_CURRENT_LIST_DIR}/Settings.cmake")

set(TEN_PROGRAM_PACKAGE_TOP "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
set(TEN_PROGRAM_DEBIAN_ARCHITECTURE "")
if(NOT WIN32)
    # Named as Debian names the architecture, which dpkg-architecture knows
    # for every GNU system type a compiler may target (i686-linux-gnu is
    # i386, aarch64-linux-gnu arm64).
    set(processor "${CMAKE_SYSTEM_PROCESSOR}")
    if(TEN_PROGRAM_DPKG_ARCHITECTURE)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine
            OUTPUT_VARIABLE system_type OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(status EQUAL 0)
            execute_process(COMMAND env LC_ALL=C "${TEN_PROGRAM_DPKG_ARCHITECTURE}" -t "${system_type}" -qDEB_HOST_ARCH
                OUTPUT_VARIABLE TEN_PROGRAM_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_VARIABLE errors)
        endif()
        if(NOT status EQUAL 0 OR NOT TEN_PROGRAM_DEBIAN_ARCHITECTURE MATCHES "^[a-z0-9-]+$")
            message(FATAL_ERROR "dpkg-architecture cannot name the Debian architecture of "
                                "${CMAKE_CXX_COMPILER} (${system_type}): ${errors}")
        endif()
        # The program is stripped as dh_strip strips it, with GNU binutils
        # for its architecture, whichever compiler built it (clang's
        # llvm-objcopy writes other bytes).
        execute_process(COMMAND env LC_ALL=C "${TEN_PROGRAM_DPKG_ARCHITECTURE}" -a "${TEN_PROGRAM_DEBIAN_ARCHITECTURE}"
                -qDEB_HOST_GNU_TYPE
            OUTPUT_VARIABLE gnu_type OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        foreach(tool IN ITEMS objcopy strip)
            string(TOUPPER "${tool}" name)
            find_program(TEN_PROGRAM_GNU_${name} NAMES ${gnu_type}-${tool}
                DOC "GNU binutils' ${tool} for ${gnu_type}, as dh_strip runs it")
            if(NOT TEN_PROGRAM_GNU_${name})
                message(FATAL_ERROR "${gnu_type}-${tool}, with which the packages' program is stripped as "
                                    "dh_strip strips it, is not installed (Debian's binutils for ${gnu_type})")
            endif()
            set(TEN_PROGRAM_${name} "${TEN_PROGRAM_GNU_${name}}")
        endforeach()
    endif()
    # The archive keeps the processor's name but for aarch64, which
    # Debian's arm64 has replaced in common use.
    set(archive_architecture "${processor}")
    if(processor STREQUAL "aarch64")
        set(archive_architecture arm64)
    endif()
    string(TOLOWER "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${archive_architecture}"
        TEN_PROGRAM_PACKAGE_TOP)
endif()
set(TEN_PROGRAM_PACKAGE_NAME "${PROJECT_NAME}")
set(TEN_PROGRAM_PACKAGE_VERSION "${PROJECT_VERSION}")
set(TEN_PROGRAM_PACKAGE_SUMMARY "${PROJECT_DESCRIPTION}")
set(TEN_PROGRAM_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
if(WIN32)
    set(TEN_PROGRAM_INSTALLED_PROGRAM "ten-program${CMAKE_EXECUTABLE_SUFFIX}")
else()
    set(TEN_PROGRAM_INSTALLED_PROGRAM "${CMAKE_INSTALL_BINDIR}/ten-program${CMAKE_EXECUTABLE_SUFFIX}")
endif()
get_target_property(TEN_PROGRAM_LINKED_STATICALLY ten-program TEN_PROGRAM_STATIC_PIE)
set(TEN_PROGRAM_BUILT_USING_FILE "")
if(TARGET ten-program-notices)
    get_target_property(notices_dir ten-program-notices TEN_PROGRAM_NOTICES_DIR)
    set(TEN_PROGRAM_BUILT_USING_FILE "${notices_dir}/built-using")
endif()
if(NOT TEN_PROGRAM_STRIP)
    set(TEN_PROGRAM_STRIP "${CMAKE_STRIP}")
    set(TEN_PROGRAM_OBJCOPY "${CMAKE_OBJCOPY}")
endif()
ten_program_write_settings("${PROJECT_BINARY_DIR}/program-packages.cmake"
    TEN_PROGRAM_PLATFORM_ID TEN_PROGRAM_PACKAGE_FORMATS TEN_PROGRAM_PACKAGE_TOP
    TEN_PROGRAM_DEBIAN_ARCHITECTURE TEN_PROGRAM_PACKAGE_NAME TEN_PROGRAM_PACKAGE_VERSION
    TEN_PROGRAM_PACKAGE_SUMMARY TEN_PROGRAM_DOCDIR TEN_PROGRAM_INSTALLED_PROGRAM TEN_PROGRAM_LINKED_STATICALLY
    TEN_PROGRAM_BUILT_USING_FILE TEN_PROGRAM_STRIP TEN_PROGRAM_OBJCOPY)

set(TEN_PROGRAM_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(TEN_PROGRAM_PACKAGE_SETTINGS "${PROJECT_BINARY_DIR}/package-settings.cmake")
ten_program_write_settings("${TEN_PROGRAM_PACKAGE_SETTINGS}"
    TEN_PROGRAM_SOURCE_DIR TEN_PROGRAM_MAINTAINER TEN_PROGRAM_RELEASE_URL CMAKE_COMMAND
    TEN_PROGRAM_DPKG TEN_PROGRAM_DPKG_QUERY TEN_PROGRAM_PYTHON3 TEN_PROGRAM_DPKG_GENCONTROL TEN_PROGRAM_DPKG_DEB TEN_PROGRAM_GIT
    TEN_PROGRAM_GZIP TEN_PROGRAM_TAR TEN_PROGRAM_ZIP
    TEN_PROGRAM_SIGNING_CERTIFICATE TEN_PROGRAM_SIGNING_PASSWORD_FILE TEN_PROGRAM_SIGNING_TIMESTAMP_URL
    TEN_PROGRAM_SIGNED_RELEASE TEN_PROGRAM_OSSLSIGNCODE
    TEN_PROGRAM_OPENPGP_KEY TEN_PROGRAM_OPENPGP_PASSWORD_FILE TEN_PROGRAM_GPG TEN_PROGRAM_GPGV
    TEN_PROGRAM_SHAPING_SETTINGS)

if(TEN_PROGRAM_MISSING_PACKAGING_TOOLS)
    list(JOIN TEN_PROGRAM_MISSING_PACKAGING_TOOLS ", " missing)
    add_custom_target(ten-program-packages
        COMMAND "${CMAKE_COMMAND}" -E echo
                "The packages are made on Debian or Ubuntu, with ${missing}, which are not installed."
        COMMAND "${CMAKE_COMMAND}" -E false
        VERBATIM)
    return()
endif()

get_property(platforms GLOBAL PROPERTY TEN_PROGRAM_PLATFORMS)
add_custom_target(ten-program-packages
    COMMAND "${CMAKE_COMMAND}" "-DPLATFORMS=${TEN_PROGRAM_PLATFORMS_FILE}"
            "-DSETTINGS=${TEN_PROGRAM_PACKAGE_SETTINGS}"
            "-DVERSION=${PROJECT_VERSION}" "-DOUTPUT=${PROJECT_BINARY_DIR}/packages"
            -P "${PROJECT_SOURCE_DIR}/packaging/MakePackages.cmake"
    COMMENT "Making the packages of ${PROJECT_NAME} ${PROJECT_VERSION}"
    USES_TERMINAL VERBATIM)
add_dependencies(ten-program-packages ${platforms} ten-program-notices)
if(TARGET ten-program-man)
    add_dependencies(ten-program-packages ten-program-man)
endif()
