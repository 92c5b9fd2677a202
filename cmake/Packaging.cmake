# SPDX-License-Identifier: MIT
# Packages: a ZIP for Windows; a .deb and a .tar.gz for Linux.

set(TEN_PROGRAM_MAINTAINER "ten-program maintainers <maintainers@ten-program.invalid>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${TEN_PROGRAM_MAINTAINER}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake")
set(CPACK_TEN_PROGRAM_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
# The packages get a stripped program; the build tree keeps its symbols.
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
else()
    set(CPACK_GENERATOR DEB TGZ)
    string(TOLOWER "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}"
        CPACK_PACKAGE_FILE_NAME)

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
