# SPDX-License-Identifier: MIT
# Read by cpack before each package it makes.  The package command
# (packaging/MakePackages.cmake) runs cpack, having worked out the packages'
# date; cpack run by hand would date them by chance, and CPack's own source
# package would be a second, different source archive, so both stop here.
# Every script cpack runs reads the build's settings from one file.

if(CPACK_SOURCE_INSTALLED_DIRECTORIES OR CPACK_INSTALLED_DIRECTORIES)
    message(FATAL_ERROR "The source archive is made by the package command: "
                        "cmake --build <build> --target ten-program-packages")
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "Packages are made by the package command, which dates them: "
                        "cmake --build <build> --target ten-program-packages")
endif()
include("${CPACK_TEN_PROGRAM_SETTINGS}")
set(packaging "${TEN_PROGRAM_SOURCE_DIR}/packaging")

# Once CPack has written a package, it is written again with bytes that
# depend on nothing but its files and that date (NormalizePackages.cmake).
set(CPACK_POST_BUILD_SCRIPTS "${packaging}/NormalizePackages.cmake")

if(CPACK_GENERATOR STREQUAL "DEB")
    # The files that only a Debian package carries, added once CPack has
    # staged the others.  The .deb generator strips the program itself, once
    # it has copied the symbols into the -dbgsym package.
    set(CPACK_PRE_BUILD_SCRIPTS "${packaging}/debian/DebianFiles.cmake")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
    # The archive gets a stripped program; the build tree keeps its symbols.
    set(CPACK_STRIP_FILES ON)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
    # The texts get Windows' line ends, and the program its signature when
    # a certificate is set.  The release link has stripped the .exe already:
    # MinGW-w64's strip would write it again with a time stamp in its
    # header, and the ZIP would no longer hold the bytes built and tested.
    set(CPACK_PRE_BUILD_SCRIPTS "${packaging}/windows/WindowsFiles.cmake")
endif()
