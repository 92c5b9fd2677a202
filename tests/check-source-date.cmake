# SPDX-License-Identifier: MIT
# The packages' date: SOURCE_DATE_EPOCH first, then the commit's time, then
# the source archive's .source-date; and with none of them, a stop that
# says how to set it, never a silent "today".
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPYTHON3=... -P check-source-date.cmake

cmake_minimum_required(VERSION 3.25)

# date_of(FOLDER OUT [VAR=VALUE...]): what the package step's date module
# says of FOLDER.
function(date_of folder out)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=SOURCE_DATE_EPOCH ${ARGN}
                "${PYTHON3}" -I "${SOURCE_DIR}/packaging/source_date.py" "${folder}"
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    set(${out} "${status}: ${output}" PARENT_SCOPE)
endfunction()

set(failures "")
function(expect what actual pattern)
    if(NOT actual MATCHES "${pattern}")
        set(failures "${failures}\n  ${what}: ${actual}" PARENT_SCOPE)
    endif()
endfunction()
# As expect, with the message read across its lines.
function(expect_refusal what actual pattern)
    string(REGEX REPLACE "[ \n]+" " " flat "${actual}")
    if(NOT flat MATCHES "^1: .*${pattern}")
        set(failures "${failures}\n  ${what}: ${actual}" PARENT_SCOPE)
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(archive "${WORK_DIR}/unpacked-archive")
set(bare "${WORK_DIR}/bare-copy")
file(MAKE_DIRECTORY "${archive}" "${bare}")
file(WRITE "${archive}/.source-date" "1700000000\n")
execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE)

date_of("${archive}" result SOURCE_DATE_EPOCH=1234567890)
expect("SOURCE_DATE_EPOCH wins" "${result}" "^0: date=1234567890\n$")
date_of("${archive}" result)
expect("the archive's .source-date" "${result}" "^0: date=1700000000\n$")
if(commit_time MATCHES "^[0-9]+$")
    date_of("${SOURCE_DIR}" result)
    expect("the commit's time" "${result}" "^0: date=${commit_time}\n$")
endif()
date_of("${bare}" result)
expect("no date at all" "${result}" "^1: .*Cannot date the packages.*SOURCE_DATE_EPOCH=")

# The dates a ZIP's entries can hold are taken as they are, to the second;
# any other value is refused, never clamped or wrapped.
foreach(date IN ITEMS 315532800 4354819198)
    date_of("${archive}" result SOURCE_DATE_EPOCH=${date})
    expect("SOURCE_DATE_EPOCH=${date}, at a bound of the ZIP's dates" "${result}" "^0: date=${date}\n$")
endforeach()
foreach(date IN ITEMS 0001797751377 +1797751377 -1 1.5e9 "" 315532799 4354819199 4354819200 8589934592
                      99999999999999999999)
    date_of("${archive}" result "SOURCE_DATE_EPOCH=${date}")
    expect_refusal("SOURCE_DATE_EPOCH=\"${date}\" is refused" "${result}"
                   "SOURCE_DATE_EPOCH is [^,]*, (not a number|outside the dates a ZIP can hold)")
endforeach()
file(WRITE "${archive}/.source-date" "01700000000\n")
date_of("${archive}" result)
expect_refusal("a .source-date with a leading zero is refused" "${result}"
               "\\.source-date is \"01700000000\", not a number")

# The bounds as zip itself stores them, as the package command runs it:
# each date a ZIP entry's DOS time (its local header's bytes 10 to 13)
# gives back, with the odd second past the upper bound, which wraps.
find_program(ZIP zip)
if(ZIP)
    set(zipped "${WORK_DIR}/zipped")
    file(MAKE_DIRECTORY "${zipped}")
    foreach(case IN ITEMS "315532800|00002100" "4354819197|7dbf9fff" "4354819198|7dbf9fff" "4354819199|00002100")
        string(REPLACE "|" ";" case "${case}")
        list(GET case 0 date)
        list(GET case 1 expected)
        file(WRITE "${zipped}/file" "x\n")
        execute_process(COMMAND env TZ=UTC touch -d "@${date}" "${zipped}/file")
        file(REMOVE "${zipped}/${date}.zip")
        execute_process(COMMAND env TZ=UTC "${ZIP}" -X -q "${date}.zip" file WORKING_DIRECTORY "${zipped}")
        file(READ "${zipped}/${date}.zip" dos_time OFFSET 10 LIMIT 4 HEX)
        expect("zip stores ${date} as DOS time ${expected}" "${dos_time}" "^${expected}$")
    endforeach()
endif()

if(failures)
    message(FATAL_ERROR "The packages' date is wrong:${failures}")
endif()
message(STATUS "The packages' date comes from where it should, and never from today")
