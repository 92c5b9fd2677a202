# SPDX-License-Identifier: MIT
# ten_program_add_cross_build(TARGET FOLDER folder TOOLCHAIN file COMPILER path
#     PROGRAM name [EMULATOR command...] [CACHE_ARGS -DVAR:TYPE=value...])
#
# Builds the same source a second time inside this build, with another
# toolchain, in FOLDER under the build folder: one configure gives every
# program, and the tests run against all of them.  EMULATOR runs the
# program, here and in the sub-build's own tests.  What others need of it
# are properties of TARGET:
#   TEN_PROGRAM_BINARY      the program
#   TEN_PROGRAM_BUILD_DIR   the sub-build's folder, with its own CTest tests
#   TEN_PROGRAM_EMULATOR    the command that runs the program, or empty

include(ExternalProject)

function(ten_program_add_cross_build target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;TOOLCHAIN;COMPILER;PROGRAM" "EMULATOR;CACHE_ARGS")
    set(folder "${CMAKE_BINARY_DIR}/${arg_FOLDER}")
    set(program "${folder}/${arg_PROGRAM}")
    ExternalProject_Add(${target}
        SOURCE_DIR "${PROJECT_SOURCE_DIR}"
        BINARY_DIR "${folder}"
        CMAKE_ARGS
            "-DCMAKE_TOOLCHAIN_FILE=${arg_TOOLCHAIN}"
            "-DCMAKE_CXX_COMPILER=${arg_COMPILER}"
            "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
            "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
            "-DBUILD_TESTING=${BUILD_TESTING}"
        CMAKE_CACHE_ARGS
            "-DCMAKE_CROSSCOMPILING_EMULATOR:STRING=${arg_EMULATOR}"
            ${arg_CACHE_ARGS}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS "${program}")
    set_target_properties(${target} PROPERTIES
        TEN_PROGRAM_BINARY "${program}"
        TEN_PROGRAM_BUILD_DIR "${folder}"
        TEN_PROGRAM_EMULATOR "${arg_EMULATOR}")
endfunction()
