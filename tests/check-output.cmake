# SPDX-License-Identifier: MIT
# Runs the program once and fails unless it wrote exactly the expected bytes
# to standard output, nothing to standard error, and ended with status 0.
# A CMake script, so that it runs wherever CTest does, Windows included.
#
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DNEWLINE=0a|0d0a -P check-output.cmake

cmake_minimum_required(VERSION 3.25)

# The two texts with the newline between them, byte for byte.
set(expected
    "54656e2070726f6772616d20647a6961b361${NEWLINE}447275676920667261676d656e742074656b737475")

get_filename_component(name "${PROGRAM}" NAME)
set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.stdout")
set(errors "${CMAKE_CURRENT_BINARY_DIR}/${name}.stderr")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}"
    INPUT_FILE "${CMAKE_CURRENT_LIST_FILE}"
    OUTPUT_FILE "${output}" ERROR_FILE "${errors}"
    RESULT_VARIABLE status)
# Read as hexadecimal: CMake's strings would decode the lone byte B3.
file(READ "${output}" written HEX)
file(READ "${errors}" diagnostics)
file(REMOVE "${output}" "${errors}")

set(problems "")
if(NOT status STREQUAL "0")
    list(APPEND problems "exit status ${status}, not 0")
endif()
if(NOT written STREQUAL expected)
    list(APPEND problems "standard output was\n    ${written}\n  not\n    ${expected}")
endif()
if(NOT diagnostics STREQUAL "")
    list(APPEND problems "standard error was not empty: ${diagnostics}")
endif()
if(problems)
    list(JOIN problems "\n  " problems)
    message(FATAL_ERROR "${PROGRAM}:\n  ${problems}")
endif()
string(LENGTH "${written}" digits)
math(EXPR bytes "${digits} / 2")
message(STATUS "${PROGRAM}: the ${bytes} expected bytes, status 0")
