# SPDX-License-Identifier: MIT
# CHANGELOG.md as the .deb's changelog has it, and a CHANGELOG.md that
# would give it no date, or lose a line, stopped with the line it is on.
#
#   cmake -DWORK_DIR=... -P check-changelog.cmake
# (run with -DPROBE=file -DOUT=file, it writes that file's Debian changelog)

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/Changelog.cmake")
set(maintainer "A Maintainer <a@example.invalid>")

if(DEFINED PROBE)
    ten_program_debian_changelog("${PROBE}" ten-program "${maintainer}" changelog)
    file(WRITE "${OUT}" "${changelog}")
    return()
endif()

# debian_of(CHANGELOG OUT): "status: output" of a fresh cmake given
# CHANGELOG's text, with the Debian changelog as the output when it made one.
function(debian_of text out)
    file(WRITE "${WORK_DIR}/CHANGELOG.md" "${text}")
    file(REMOVE "${WORK_DIR}/changelog")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DPROBE=${WORK_DIR}/CHANGELOG.md" "-DOUT=${WORK_DIR}/changelog"
                -P "${CMAKE_CURRENT_LIST_FILE}"
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(status EQUAL 0)
        file(READ "${WORK_DIR}/changelog" output)
    endif()
    set(${out} "${status}: ${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")

# Two entries, items wrapped and apart, with what CMake would read as list
# separators or references; a leap day; a January, whose weekday counts
# the year before; no newline at the end.
debian_of([==[# Changes

An introduction; [unbalanced

## 2.0.0~rc1 (2024-02-29)

- One; with [a bracket
  wrapped ${HOME} @VERSION@ \back\slash;
      indented further
  - nested
- Two

- Three
## 1.0.0 (1999-01-04)
- Old]; "quoted"]==] result)
set(expected [==[0: ten-program (2.0.0~rc1) unstable; urgency=medium

  * One; with [a bracket
    wrapped ${HOME} @VERSION@ \back\slash;
    indented further
    - nested
  * Two
  * Three

 -- A Maintainer <a@example.invalid>  Thu, 29 Feb 2024 00:00:00 +0000

ten-program (1.0.0) unstable; urgency=medium

  * Old]; "quoted"

 -- A Maintainer <a@example.invalid>  Mon, 04 Jan 1999 00:00:00 +0000
]==])
if(NOT result STREQUAL expected)
    string(APPEND failures "\n  the Debian changelog:\n${result}\n  instead of:\n${expected}")
endif()

# Each: a CHANGELOG.md, the stop that names its line.
set(cases
    "## 1.0.0 (2026-13-01)\n- x\n"          "CHANGELOG.md:1: 2026-13-01, the date of 1.0.0, is no day there was"
    "## 1.0.0 (2025-02-29)\n- x\n"          "CHANGELOG.md:1: 2025-02-29, the date of 1.0.0, is no day there was"
    "# T\n\n## 1.1\n- x\n"                  "CHANGELOG.md:3: \"## 1.1\" is no heading"
    "## 1.0.0 (26-12-20)\n- x\n"            "CHANGELOG.md:1: \"## 1.0.0 \\(26-12-20\\)\" is no heading"
    "## 1.0 (2026-12-20)\n\n## 1.0 (2026-12-21)\n" "CHANGELOG.md:3: a second heading for 1.0"
    "## 1.0 (2026-12-20)\n- x\nA paragraph\n" "CHANGELOG.md:3: \"A paragraph\" is neither an item"
    "## 1.0 (2026-12-20)\n- x\n one space\n"  "CHANGELOG.md:3: \" one space\" is neither an item"
    "## 1.0 (2026-12-20)\n* x\n"              "CHANGELOG.md:2: \"\\* x\" is neither an item")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
    list(GET cases ${index} text)
    math(EXPR index "${index} + 1")
    list(GET cases ${index} pattern)
    debian_of("${text}" result)
    string(REGEX REPLACE "[ \n]+" " " flat "${result}")
    if(NOT flat MATCHES "^1: .*${pattern}")
        string(REPLACE "\n" "\\n" shown "${text}")
        string(APPEND failures "\n  ${shown}: ${result}")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "The Debian changelog, from CHANGELOG.md:${failures}")
endif()
