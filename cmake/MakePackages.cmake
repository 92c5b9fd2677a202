# SPDX-License-Identifier: MIT
# Makes every package of a release into one folder, with one SHA256SUMS:
# the Linux packages and the Windows ZIP (by cpack, whose staging stays in
# the build folder), and the source archive, which holds the project's
# tracked files and the date the packages carry, so that it builds the same
# packages again without git; and the build record, which names what made
# the bytes: the system, each toolchain package and its exact version, the
# date and the commit.
#
# OUTPUT is whole or empty, never in between: the release is made and
# checked in a staging folder, and takes OUTPUT's place in one rename only
# when every check has passed.  A run that fails, or is stopped, leaves
# OUTPUT empty, or, stopped before it began, as the last good run left it.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... [-DWINDOWS_DIR=...] [-DLINUX_DIRS=...] -DCPACK=...
#         -DRELEASE=ten-program-1.0.0 -DOUTPUT=.../packages
#         [-DSIGNED=ON -DOSSLSIGNCODE=...]
#         -P MakePackages.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleTree.cmake")

# The last release is moved aside in one step and then removed, so that it
# is never seen half deleted.
set(staging "${BUILD_DIR}/cpack")
file(REMOVE_RECURSE "${OUTPUT}.old")
if(EXISTS "${OUTPUT}")
    file(RENAME "${OUTPUT}" "${OUTPUT}.old")
endif()
file(MAKE_DIRECTORY "${OUTPUT}")
file(REMOVE_RECURSE "${OUTPUT}.old" "${staging}")

ten_program_source_date("${SOURCE_DIR}" source_date)
set(ENV{SOURCE_DATE_EPOCH} "${source_date}")

set(release_dir "${staging}/release")
file(MAKE_DIRECTORY "${release_dir}")

run_or_stop("${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${staging}/native")
# The Linux programs cross-built beside this one (linux-arm64/).
foreach(linux_dir IN LISTS LINUX_DIRS)
    get_filename_component(name "${linux_dir}" NAME)
    run_or_stop("${CPACK}" --config "${linux_dir}/CPackConfig.cmake" -B "${staging}/${name}")
endforeach()
if(WINDOWS_DIR)
    if(NOT SIGNED)
        message(STATUS "ten-program.exe is not signed: no TEN_PROGRAM_SIGNING_CERTIFICATE is set")
    endif()
    execute_process(COMMAND "${CPACK}" --config "${WINDOWS_DIR}/CPackConfig.cmake" -B "${staging}/windows"
        RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        # Whatever cpack had staged or half packed goes too: no ZIP, signed
        # or not, outlives a failed signature.
        file(REMOVE_RECURSE "${staging}/windows")
        message(FATAL_ERROR "cpack could not make the Windows ZIP (${status}):\n${errors}")
    endif()
endif()

# The source: what git tracks, or, in a tree unpacked from a source archive,
# everything but the build folder.  The commit is git's, or the one the
# archive names.
set(commit "")
ten_program_is_checkout("${SOURCE_DIR}" checkout git_error)
if(checkout)
    execute_process(COMMAND git -C "${SOURCE_DIR}" -c core.quotePath=false ls-files
        OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" sources "${tracked}")
    execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND git -C "${SOURCE_DIR}" diff --quiet HEAD RESULT_VARIABLE changed)
    if(NOT changed EQUAL 0)
        string(APPEND commit " with uncommitted changes")
    endif()
else()
    file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
    list(FILTER sources EXCLUDE REGEX "^(build|\\.git)/")
    list(REMOVE_ITEM sources .source-date .source-commit)
    if(EXISTS "${SOURCE_DIR}/.source-commit")
        file(STRINGS "${SOURCE_DIR}/.source-commit" commit LIMIT_COUNT 1)
    endif()
endif()
set(tree "${staging}/source")
foreach(source IN LISTS sources)
    get_filename_component(folder "${tree}/${RELEASE}/${source}" DIRECTORY)
    file(COPY "${SOURCE_DIR}/${source}" DESTINATION "${folder}")
endforeach()
file(WRITE "${tree}/${RELEASE}/.source-date" "${source_date}\n")
if(commit)
    file(WRITE "${tree}/${RELEASE}/.source-commit" "${commit}\n")
endif()
normalize("${tree}" files)
write_tar_gz("${tree}" "${staging}/${RELEASE}.tar.gz")

file(GLOB packages "${staging}/${RELEASE}.tar.gz"
    "${staging}/*/*.deb" "${staging}/*/*.ddeb" "${staging}/*/*.tar.gz" "${staging}/*/*.zip")
list(FILTER packages EXCLUDE REGEX "^${staging}/release/")
set(sums "")
set(names "")
foreach(package IN LISTS packages)
    get_filename_component(name "${package}" NAME)
    file(COPY "${package}" DESTINATION "${release_dir}")
    list(APPEND names "${name}")
endforeach()

# The .exe as it was built and tested, before any signature: what a rebuild
# gives, and what the ZIP's program gives back once its signature, if any,
# is removed.  Listed under the name the checking instructions give it,
# beside the unzipped program.
set(unsigned_record "")
if(WINDOWS_DIR)
    set(windows_folder "${RELEASE}-win64")
    file(SHA256 "${WINDOWS_DIR}/ten-program.exe" unsigned_sum)
    set(unpacked "${staging}/zip-check")
    file(ARCHIVE_EXTRACT INPUT "${release_dir}/${windows_folder}.zip" DESTINATION "${unpacked}")
    set(shipped "${unpacked}/${windows_folder}/ten-program.exe")
    if(SIGNED)
        run_or_stop("${OSSLSIGNCODE}" remove-signature -in "${shipped}" -out "${unpacked}/unsigned.exe")
        set(shipped "${unpacked}/unsigned.exe")
    endif()
    file(SHA256 "${shipped}" shipped_sum)
    if(NOT shipped_sum STREQUAL unsigned_sum)
        message(FATAL_ERROR "The ZIP's ten-program.exe, any signature removed, is not the "
                            "program that was built and tested: ${shipped_sum}, not ${unsigned_sum}")
    endif()
    set(unsigned_name "${windows_folder}/ten-program.unsigned.exe")
    set(unsigned_record "Windows-Program-Unsigned-Sha256: ${unsigned_sum}\n")
endif()

# The build record, in the spirit of Debian's .buildinfo: the packages
# each build's notices step found (cmake/Notices.cmake).
set(toolchain "")
set(builds "${BUILD_DIR}" ${LINUX_DIRS})
if(WINDOWS_DIR)
    list(APPEND builds "${WINDOWS_DIR}")
endif()
foreach(build IN LISTS builds)
    file(STRINGS "${build}/notices/toolchain-packages" packages_linked)
    list(APPEND toolchain ${packages_linked})
endforeach()
list(REMOVE_DUPLICATES toolchain)
list(SORT toolchain)
list(TRANSFORM toolchain REPLACE "^([^ ]+) (.+)$" " \\1 (= \\2)")
list(JOIN toolchain ",\n" toolchain)

file(STRINGS /etc/os-release os REGEX "^PRETTY_NAME=")
string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" os "${os}")
if(EXISTS /etc/debian_version)
    file(STRINGS /etc/debian_version point_release LIMIT_COUNT 1)
    string(APPEND os ", /etc/debian_version ${point_release}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT commit)
    set(commit "none: built from a source archive that names none")
endif()
string(REGEX REPLACE "^ten-program-" "" version "${RELEASE}")
file(WRITE "${release_dir}/${RELEASE}-build-record.txt"
    "Format: ten-program build record 1\n"
    "Source: ten-program\n"
    "Version: ${version}\n"
    "Commit: ${commit}\n"
    "Source-Date-Epoch: ${source_date}\n"
    "Build-OS: ${os}\n"
    "Build-Architecture: ${architecture}\n"
    "${unsigned_record}"
    "Installed-Build-Depends:\n${toolchain}\n")
list(APPEND names "${RELEASE}-build-record.txt")

list(SORT names)
foreach(name IN LISTS names)
    file(SHA256 "${release_dir}/${name}" sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
if(WINDOWS_DIR)
    string(APPEND sums "${unsigned_sum}  ${unsigned_name}\n")
endif()
file(WRITE "${release_dir}/SHA256SUMS" "${sums}")

# The folder as it will be published: SHA256SUMS, read back, names every
# file in it but itself, and each with the checksum it has now.
file(GLOB present RELATIVE "${release_dir}" "${release_dir}/*")
list(REMOVE_ITEM present SHA256SUMS)
file(STRINGS "${release_dir}/SHA256SUMS" lines)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([0-9a-f]+)  (.+)$" "\\1;\\2" entry "${line}")
    list(GET entry 0 listed_sum)
    list(GET entry 1 name)
    if(name STREQUAL unsigned_name)
        continue()
    endif()
    if(NOT EXISTS "${release_dir}/${name}")
        message(FATAL_ERROR "SHA256SUMS lists ${name}, which the release does not hold")
    endif()
    file(SHA256 "${release_dir}/${name}" sum)
    if(NOT sum STREQUAL listed_sum)
        message(FATAL_ERROR "${name} is ${sum}, not the ${listed_sum} that SHA256SUMS lists")
    endif()
    list(REMOVE_ITEM present "${name}")
endforeach()
if(present)
    message(FATAL_ERROR "SHA256SUMS does not list ${present}")
endif()

# OUTPUT is empty; a folder renamed onto an empty one takes its place in one
# step.
file(RENAME "${release_dir}" "${OUTPUT}")
message(STATUS "Packages in ${OUTPUT}:\n${sums}")
