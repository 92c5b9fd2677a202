# SPDX-License-Identifier: MIT
# The packages of this build's program, made by CPack in the formats its
# platform declares (cmake/Platforms.cmake): a .deb with its -dbgsym and a
# .tar.gz for Linux, a ZIP for Windows.  In the build that holds the other
# programs, the target ten-program-packages makes every program's packages
# into one release (packaging/MakePackages.cmake).

include("${CMAKE_CURRENT_LIST_DIR}/Settings.cmake")

set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${TEN_PROGRAM_MAINTAINER}")
set(CPACK_GENERATOR ${TEN_PROGRAM_PACKAGE_FORMATS})
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/PackageConfig.cmake")

if(WIN32)
    set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
else()
    # Named as Debian names the architecture where that differs from the
    # machine's own name for it.
    set(architecture "${CMAKE_SYSTEM_PROCESSOR}")
    if(architecture STREQUAL "aarch64")
        set(architecture arm64)
    endif()
    string(TOLOWER "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${architecture}"
        CPACK_PACKAGE_FILE_NAME)
    if(CMAKE_CROSSCOMPILING)
        # CPack would ask dpkg for the architecture of the machine that packs.
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${architecture}")
    endif()

    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "ten-program writes two fixed lines of Polish text to standard output, as\n"
        "Windows-1250 (ISO 8859-2) bytes, and exits with status 0; when the output\n"
        "cannot be written it says so on standard error and exits with status 1.\n"
        "It takes no options and reads no input.")
    # The symbols stripped from the program go into ten-program-dbgsym.
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
    # A static program needs no shared libraries; a dynamic one has them found.
    get_target_property(static_pie ten-program TEN_PROGRAM_STATIC_PIE)
    if(NOT static_pie)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
endif()

# What the scripts that cpack runs read (packaging/PackageConfig.cmake and
# the hooks it names), in one file: the tools, the paths, and the
# publisher's settings, whatever they hold.  CPack would write a quote in a
# value into its own configuration as it is, and break it.
set(TEN_PROGRAM_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(TEN_PROGRAM_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(TEN_PROGRAM_BUILT_USING_FILE "")
if(TARGET ten-program-notices)
    get_target_property(notices_dir ten-program-notices TEN_PROGRAM_NOTICES_DIR)
    set(TEN_PROGRAM_BUILT_USING_FILE "${notices_dir}/built-using")
endif()
set(TEN_PROGRAM_SIGNING_DESCRIPTION "${PROJECT_NAME} ${PROJECT_VERSION}")
set(CPACK_TEN_PROGRAM_SETTINGS "${PROJECT_BINARY_DIR}/package-settings.cmake")
ten_program_write_settings("${CPACK_TEN_PROGRAM_SETTINGS}"
    TEN_PROGRAM_SOURCE_DIR TEN_PROGRAM_DOCDIR TEN_PROGRAM_BUILT_USING_FILE TEN_PROGRAM_MAINTAINER
    TEN_PROGRAM_AWK TEN_PROGRAM_DPKG TEN_PROGRAM_DPKG_QUERY TEN_PROGRAM_DPKG_DEB TEN_PROGRAM_GIT TEN_PROGRAM_GZIP TEN_PROGRAM_TAR TEN_PROGRAM_ZIP
    TEN_PROGRAM_SIGNING_CERTIFICATE TEN_PROGRAM_SIGNING_PASSWORD_FILE TEN_PROGRAM_SIGNING_TIMESTAMP_URL
    TEN_PROGRAM_OSSLSIGNCODE TEN_PROGRAM_SIGNING_DESCRIPTION
    TEN_PROGRAM_OPENPGP_KEY TEN_PROGRAM_OPENPGP_PASSWORD_FILE TEN_PROGRAM_GPG TEN_PROGRAM_GPGCONF TEN_PROGRAM_GPGV
    TEN_PROGRAM_SHAPING_SETTINGS)

include(CPack)

# A build packs the programs it holds; in the build that holds the others,
# that is all of them.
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
            "-DSETTINGS=${CPACK_TEN_PROGRAM_SETTINGS}" "-DCPACK=${CMAKE_CPACK_COMMAND}"
            "-DRELEASE=${PROJECT_NAME}-${PROJECT_VERSION}" "-DOUTPUT=${PROJECT_BINARY_DIR}/packages"
            -P "${PROJECT_SOURCE_DIR}/packaging/MakePackages.cmake"
    COMMENT "Making the packages of ${PROJECT_NAME} ${PROJECT_VERSION}"
    USES_TERMINAL VERBATIM)
add_dependencies(ten-program-packages ${platforms} ten-program-notices)
if(TARGET ten-program-man)
    add_dependencies(ten-program-packages ten-program-man)
endif()
