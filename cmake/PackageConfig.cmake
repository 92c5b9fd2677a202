# SPDX-License-Identifier: MIT
# Read by cpack before each package it makes.

# Archives and .deb files record each file's time; dating every file by the
# last commit (unless SOURCE_DATE_EPOCH is set already) makes the same commit
# give the same packages.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND git -C "${CPACK_TEN_PROGRAM_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    else()
        message(WARNING "No git history and no SOURCE_DATE_EPOCH: "
                        "the packages will carry today's file times")
    endif()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    # The files that only a Debian package carries (cmake/DebianFiles.cmake).
    set(CPACK_CUSTOM_INSTALL_VARIABLES TEN_PROGRAM_DEBIAN_PACKAGE=ON)
    # The .deb generator strips the program itself, once it has copied the
    # symbols into the -dbgsym package.
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_POST_BUILD_SCRIPTS "${CPACK_TEN_PROGRAM_SOURCE_DIR}/cmake/DebugPackageFix.cmake")
endif()
