# SPDX-License-Identifier: MIT
# Packages: a ZIP for Windows; a .deb and a .tar.gz for Linux.

set(TEN_PROGRAM_MAINTAINER "ten-program maintainers <maintainers@ten-program.invalid>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${TEN_PROGRAM_MAINTAINER}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
# cpack's own folder; the release's packages are gathered, with their
# checksums, by the target ten-program-packages (cmake/MakePackages.cmake).
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/cpack")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake")
set(CPACK_TEN_PROGRAM_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
# The packages get a stripped program; the build tree keeps its symbols.
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
    # The release link has stripped the .exe already; MinGW-w64's strip
    # would write it again with a time stamp in its header, and the ZIP
    # would no longer hold the bytes that were built and tested.
    set(CPACK_STRIP_FILES OFF)

    include("${CMAKE_CURRENT_LIST_DIR}/Signing.cmake")
    if(TEN_PROGRAM_SIGNING_CERTIFICATE)
        # In a file of their own: CPack would write a quote in a path into
        # its configuration as it is, and break it.
        include("${CMAKE_CURRENT_LIST_DIR}/Settings.cmake")
        set(TEN_PROGRAM_SIGNING_DESCRIPTION "${PROJECT_NAME} ${PROJECT_VERSION}")
        set(CPACK_TEN_PROGRAM_SIGNING_SETTINGS "${PROJECT_BINARY_DIR}/signing-settings.cmake")
        ten_program_write_settings("${CPACK_TEN_PROGRAM_SIGNING_SETTINGS}"
            TEN_PROGRAM_SIGNING_CERTIFICATE TEN_PROGRAM_SIGNING_PASSWORD_FILE
            TEN_PROGRAM_SIGNING_TIMESTAMP_URL TEN_PROGRAM_OSSLSIGNCODE TEN_PROGRAM_SIGNING_DESCRIPTION)
    endif()
else()
    set(CPACK_GENERATOR DEB TGZ)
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
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "ten-program writes two fixed lines of Polish text to standard output, as\n"
        "Windows-1250 (ISO 8859-2) bytes, and exits with status 0; when the output\n"
        "cannot be written it says so on standard error and exits with status 1.\n"
        "It takes no options and reads no input.")
    # The symbols stripped from the program go into ten-program-dbgsym.
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
    # What the static link took in (cmake/Notices.cmake), for the control
    # file's Built-Using.
    if(TARGET ten-program-notices)
        get_target_property(notices_dir ten-program-notices TEN_PROGRAM_NOTICES_DIR)
        set(CPACK_TEN_PROGRAM_BUILT_USING_FILE "${notices_dir}/built-using")
    endif()

    install(CODE "
        set(TEN_PROGRAM_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
        set(TEN_PROGRAM_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
        set(TEN_PROGRAM_GZIP \"${TEN_PROGRAM_GZIP}\")
        set(TEN_PROGRAM_MAINTAINER \"${TEN_PROGRAM_MAINTAINER}\")")
    install(SCRIPT cmake/DebianFiles.cmake)

    # A static program needs no shared libraries; a dynamic one has them found.
    if(NOT (TEN_PROGRAM_STATIC_PIE AND TEN_PROGRAM_HAVE_STATIC_PIE))
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
endif()

include(CPack)

if(CMAKE_CROSSCOMPILING)
    return()
endif()
# What the package command runs besides CMake: dpkg to find what the static
# link took in and to build the .deb, file for CPack's .deb generator, gzip
# for the documentation, zip for the Windows ZIP.  Those missing are the
# package target's property TEN_PROGRAM_MISSING_TOOLS.
set(missing_tools "")
if(NOT TEN_PROGRAM_DPKG_QUERY)
    list(APPEND missing_tools dpkg-query)
endif()
foreach(tool IN ITEMS dpkg-deb file gzip zip)
    find_program(TEN_PROGRAM_HAVE_${tool} ${tool} NO_CACHE)
    if(NOT TEN_PROGRAM_HAVE_${tool})
        list(APPEND missing_tools ${tool})
    endif()
endforeach()
if(missing_tools)
    list(JOIN missing_tools ", " missing)
    add_custom_target(ten-program-packages
        COMMAND "${CMAKE_COMMAND}" -E echo
                "The packages are made on Debian or Ubuntu, with ${missing}, which are not installed."
        COMMAND "${CMAKE_COMMAND}" -E false
        VERBATIM)
    set_target_properties(ten-program-packages PROPERTIES TEN_PROGRAM_MISSING_TOOLS "${missing_tools}")
    return()
endif()

set(windows_dir "")
if(TARGET ten-program-windows)
    get_target_property(windows_dir ten-program-windows TEN_PROGRAM_BUILD_DIR)
endif()
set(linux_dirs "")
if(TARGET ten-program-linux-arm64)
    get_target_property(linux_dirs ten-program-linux-arm64 TEN_PROGRAM_BUILD_DIR)
endif()
add_custom_target(ten-program-packages
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DBUILD_DIR=${PROJECT_BINARY_DIR}" "-DWINDOWS_DIR=${windows_dir}" "-DLINUX_DIRS=${linux_dirs}"
            "-DCPACK=${CMAKE_CPACK_COMMAND}" "-DRELEASE=${PROJECT_NAME}-${PROJECT_VERSION}"
            "-DOUTPUT=${PROJECT_BINARY_DIR}/packages"
            "-DSIGNED=$<BOOL:${TEN_PROGRAM_SIGNING_CERTIFICATE}>"
            "-DOSSLSIGNCODE=${TEN_PROGRAM_OSSLSIGNCODE}"
            -P "${PROJECT_SOURCE_DIR}/cmake/MakePackages.cmake"
    COMMENT "Making the packages of ${PROJECT_NAME} ${PROJECT_VERSION}"
    USES_TERMINAL VERBATIM)
set_target_properties(ten-program-packages PROPERTIES TEN_PROGRAM_MISSING_TOOLS "")
add_dependencies(ten-program-packages ten-program ten-program-notices)
foreach(cross_build IN ITEMS ten-program-windows ten-program-linux-arm64)
    if(TARGET ${cross_build})
        add_dependencies(ten-program-packages ${cross_build})
    endif()
endforeach()
if(TARGET ten-program-man)
    add_dependencies(ten-program-packages ten-program-man)
endif()
