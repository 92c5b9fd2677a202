# SPDX-License-Identifier: MIT
# ten_program_add_cross_build(TARGET FOLDER folder TOOLCHAIN file COMPILER path
#     PROGRAM name [EMULATOR command...] [SETTINGS VAR...] [CMAKE_ARGS -DVAR=value...])
#
# Builds the same source a second time inside this build, with another
# toolchain, in FOLDER under the build folder: one configure gives every
# program, and the tests run against all of them.  EMULATOR runs the
# program, here and in the sub-build's own tests.  SETTINGS names variables
# of this build that the sub-build gets with the same values, whatever they
# hold (cmake/Settings.cmake).  What others need of it are properties
# of TARGET:
#   TEN_PROGRAM_BINARY      the program
#   TEN_PROGRAM_BUILD_DIR   the sub-build's folder, with its own CTest tests
#   TEN_PROGRAM_EMULATOR    the command that runs the program, or empty

include(ExternalProject)
include("${CMAKE_CURRENT_LIST_DIR}/Settings.cmake")

function(ten_program_add_cross_build target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;TOOLCHAIN;COMPILER;PROGRAM" "EMULATOR;SETTINGS;CMAKE_ARGS")
    set(folder "${CMAKE_BINARY_DIR}/${arg_FOLDER}")
    set(program "${folder}/${arg_PROGRAM}")
    set(CMAKE_TOOLCHAIN_FILE "${arg_TOOLCHAIN}")
    set(CMAKE_CXX_COMPILER "${arg_COMPILER}")
    set(CMAKE_CROSSCOMPILING_EMULATOR "${arg_EMULATOR}")
    set(settings "${CMAKE_BINARY_DIR}/${arg_FOLDER}-settings.cmake")
    ten_program_write_settings("${settings}" CACHE
        CMAKE_TOOLCHAIN_FILE CMAKE_CXX_COMPILER CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS BUILD_TESTING
        CMAKE_CROSSCOMPILING_EMULATOR ${arg_SETTINGS})
    ExternalProject_Add(${target}
        SOURCE_DIR "${PROJECT_SOURCE_DIR}"
        BINARY_DIR "${folder}"
        CMAKE_ARGS -C "${settings}" ${arg_CMAKE_ARGS}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS "${program}")
    # A changed setting configures the sub-build again.
    ExternalProject_Add_StepDependencies(${target} configure "${settings}")
    set_target_properties(${target} PROPERTIES
        TEN_PROGRAM_BINARY "${program}"
        TEN_PROGRAM_BUILD_DIR "${folder}"
        TEN_PROGRAM_EMULATOR "${arg_EMULATOR}")
endfunction()
