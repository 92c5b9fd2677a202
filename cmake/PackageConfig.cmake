# SPDX-License-Identifier: MIT
# Read by cpack before each package it makes.  The package command
# (cmake/MakePackages.cmake) runs cpack, having worked out the packages'
# date; cpack run by hand would date them by chance, and CPack's own source
# package would be a second, different source archive, so both stop here.

if(CPACK_SOURCE_INSTALLED_DIRECTORIES OR CPACK_INSTALLED_DIRECTORIES)
    message(FATAL_ERROR "The source archive is made by the package command: "
                        "cmake --build <build> --target ten-program-packages")
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "Packages are made by the package command, which dates them: "
                        "cmake --build <build> --target ten-program-packages")
endif()

# Whatever CPack writes, each package is written again with bytes that
# depend on nothing but its files and that date (cmake/NormalizePackages.cmake).
set(CPACK_POST_BUILD_SCRIPTS "${CPACK_TEN_PROGRAM_SOURCE_DIR}/cmake/NormalizePackages.cmake")

# The ZIP's program is signed once staged, before it is packed
# (cmake/SignWindowsProgram.cmake).
if(CPACK_GENERATOR STREQUAL "ZIP" AND CPACK_TEN_PROGRAM_SIGNING_SETTINGS)
    set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_TEN_PROGRAM_SOURCE_DIR}/cmake/SignWindowsProgram.cmake")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    # The files that only a Debian package carries (cmake/DebianFiles.cmake).
    set(CPACK_CUSTOM_INSTALL_VARIABLES TEN_PROGRAM_DEBIAN_PACKAGE=ON)
    # The .deb generator strips the program itself, once it has copied the
    # symbols into the -dbgsym package.
    set(CPACK_STRIP_FILES OFF)
endif()
