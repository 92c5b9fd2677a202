# SPDX-License-Identifier: MIT
# The same source built again for Linux on 64-bit Arm, in linux-arm64/,
# with Debian's aarch64 cross compiler, and run under qemu-user for the
# tests (cmake/CrossBuild.cmake).  On an arm64 system the program is built
# for it natively and this is not needed.

find_program(TEN_PROGRAM_AARCH64_CXX aarch64-linux-gnu-g++ DOC "The aarch64 cross compiler for the arm64 build")
if(NOT TEN_PROGRAM_AARCH64_CXX)
    ten_program_tool_missing("The aarch64 cross compiler (aarch64-linux-gnu-g++)"
        "building ten-program without its Linux arm64 program")
    return()
endif()

find_program(TEN_PROGRAM_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64
    DOC "qemu-user for aarch64, to run the arm64 program for the tests")
set(emulator "")
if(TEN_PROGRAM_QEMU_AARCH64)
    set(emulator "${TEN_PROGRAM_QEMU_AARCH64}")
elseif(BUILD_TESTING)
    ten_program_tool_missing("qemu-user (qemu-aarch64-static)" "the arm64 program is built but not tested")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/CrossBuild.cmake")
# The benchmark and the tracer measure and step through a program on the
# machine that runs them; under an emulator they would measure the emulator.
ten_program_add_cross_build(ten-program-linux-arm64
    FOLDER linux-arm64
    TOOLCHAIN "${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake"
    COMPILER "${TEN_PROGRAM_AARCH64_CXX}"
    PROGRAM ten-program
    EMULATOR ${emulator}
    CMAKE_ARGS -DTEN_PROGRAM_BUILD_BENCHMARKS=OFF)

get_target_property(program ten-program-linux-arm64 TEN_PROGRAM_BINARY)
message(STATUS "Linux arm64 build: ${program} with ${TEN_PROGRAM_AARCH64_CXX}, "
               "linked without a start-up order (none is recorded for arm64)")
