# SPDX-License-Identifier: MIT
# Makes every package of a release into one folder, with one SHA256SUMS:
# the Linux packages and the Windows ZIP (by cpack, whose staging stays in
# the build folder), and the source archive, which holds the project's
# tracked files and the date the packages carry, so that it builds the same
# packages again without git.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... [-DWINDOWS_DIR=...] -DCPACK=...
#         -DRELEASE=ten-program-1.0.0 -DOUTPUT=.../packages -P MakePackages.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleTree.cmake")

ten_program_source_date("${SOURCE_DIR}" source_date)
set(ENV{SOURCE_DATE_EPOCH} "${source_date}")

set(staging "${BUILD_DIR}/cpack")
file(REMOVE_RECURSE "${staging}" "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")

run("${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${staging}/native")
if(WINDOWS_DIR)
    run("${CPACK}" --config "${WINDOWS_DIR}/CPackConfig.cmake" -B "${staging}/windows")
endif()

# The source: what git tracks, or, in a tree unpacked from a source archive,
# everything but the build folder.
ten_program_is_checkout("${SOURCE_DIR}" checkout git_error)
if(checkout)
    execute_process(COMMAND git -C "${SOURCE_DIR}" -c core.quotePath=false ls-files
        OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" sources "${tracked}")
else()
    file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
    list(FILTER sources EXCLUDE REGEX "^(build|\\.git)/")
    list(REMOVE_ITEM sources .source-date)
endif()
set(tree "${staging}/source")
foreach(source IN LISTS sources)
    get_filename_component(folder "${tree}/${RELEASE}/${source}" DIRECTORY)
    file(COPY "${SOURCE_DIR}/${source}" DESTINATION "${folder}")
endforeach()
file(WRITE "${tree}/${RELEASE}/.source-date" "${source_date}\n")
normalize("${tree}" files)
write_tar_gz("${tree}" "${staging}/${RELEASE}.tar.gz")

file(GLOB packages "${staging}/${RELEASE}.tar.gz"
    "${staging}/*/*.deb" "${staging}/*/*.ddeb" "${staging}/*/*.tar.gz" "${staging}/*/*.zip")
set(sums "")
set(names "")
foreach(package IN LISTS packages)
    get_filename_component(name "${package}" NAME)
    file(COPY "${package}" DESTINATION "${OUTPUT}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)
foreach(name IN LISTS names)
    file(SHA256 "${OUTPUT}/${name}" sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}/SHA256SUMS" "${sums}")
message(STATUS "Packages in ${OUTPUT}:\n${sums}")
