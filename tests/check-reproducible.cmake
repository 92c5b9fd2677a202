# SPDX-License-Identifier: MIT
# Builds the project twice more from copies of its source in two different
# folders, packages included, and fails unless both give the same bytes as
# each other, and the same programs as the build that runs this check.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCONFIGURE_ARGS=ARG|ARG|... -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" CONFIGURE_ARGS "${CONFIGURE_ARGS}")

# The copies carry no git history to date their packages by; any one date
# serves to compare them.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} 1700000000)
endif()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command} failed:\n${output}")
    endif()
endfunction()

set(artifacts ten-program)
if(EXISTS "${BUILD_DIR}/windows/ten-program.exe")
    list(APPEND artifacts windows/ten-program.exe)
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}")
set(copies first second-copy-in-a-longer-path)
foreach(copy IN LISTS copies)
    set(source "${WORK_DIR}/${copy}/src")
    set(build "${WORK_DIR}/${copy}/build")
    file(MAKE_DIRECTORY "${source}")
    file(COPY "${SOURCE_DIR}/" DESTINATION "${source}"
        REGEX "^${source_pattern}/(build|\\.git)(/|$)" EXCLUDE)
    run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
        ${CONFIGURE_ARGS} -DBUILD_TESTING=OFF)
    run("${CMAKE_COMMAND}" --build "${build}")
    run("${CMAKE_COMMAND}" --build "${build}" --target package)
    if(TARGET_WINDOWS_PACKAGE)
        run("${CMAKE_COMMAND}" --build "${build}" --target ten-program-windows-package)
    endif()
endforeach()

set(first "${WORK_DIR}/first/build")
set(second "${WORK_DIR}/second-copy-in-a-longer-path/build")
file(GLOB packages RELATIVE "${first}"
    "${first}/packages/*.deb" "${first}/packages/*.ddeb" "${first}/packages/*.tar.gz"
    "${first}/packages/*.zip")
set(differ "")
foreach(artifact IN LISTS artifacts packages)
    file(SHA256 "${first}/${artifact}" first_sum)
    if(NOT EXISTS "${second}/${artifact}")
        list(APPEND differ "${artifact} (missing from the second build)")
        continue()
    endif()
    file(SHA256 "${second}/${artifact}" second_sum)
    message(STATUS "${first_sum}  ${artifact}")
    if(NOT first_sum STREQUAL second_sum)
        list(APPEND differ "${artifact} (${second_sum} in the second build)")
    endif()
    if(artifact IN_LIST artifacts)
        file(SHA256 "${BUILD_DIR}/${artifact}" own_sum)
        if(NOT own_sum STREQUAL first_sum)
            list(APPEND differ "${artifact} (${own_sum} in ${BUILD_DIR})")
        endif()
    endif()
endforeach()

if(differ)
    list(JOIN differ "\n  " differ)
    message(FATAL_ERROR "Not reproducible:\n  ${differ}")
endif()
message(STATUS "Reproducible: the same bytes from both folders")
