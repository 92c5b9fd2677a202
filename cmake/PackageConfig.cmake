# SPDX-License-Identifier: MIT
# Read by cpack before each package it makes.

include("${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake")
ten_program_source_date("${CPACK_TEN_PROGRAM_SOURCE_DIR}" source_date)
set(ENV{SOURCE_DATE_EPOCH} "${source_date}")

# Whatever CPack writes, each package is written again with bytes that
# depend on nothing but its files and that date (cmake/NormalizePackages.cmake).
set(CPACK_POST_BUILD_SCRIPTS "${CPACK_TEN_PROGRAM_SOURCE_DIR}/cmake/NormalizePackages.cmake")

# The ZIP's program is signed once staged, before it is packed
# (cmake/SignWindowsProgram.cmake).
if(CPACK_GENERATOR STREQUAL "ZIP" AND CPACK_TEN_PROGRAM_SIGNING_CERTIFICATE)
    set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_TEN_PROGRAM_SOURCE_DIR}/cmake/SignWindowsProgram.cmake")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    # The files that only a Debian package carries (cmake/DebianFiles.cmake).
    set(CPACK_CUSTOM_INSTALL_VARIABLES TEN_PROGRAM_DEBIAN_PACKAGE=ON)
    # The .deb generator strips the program itself, once it has copied the
    # symbols into the -dbgsym package.
    set(CPACK_STRIP_FILES OFF)
endif()
