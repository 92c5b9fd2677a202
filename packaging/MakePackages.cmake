# SPDX-License-Identifier: MIT
# Makes every package of a release into one folder, with one SHA256SUMS:
# each program's packages (by cpack, from each build that
# cmake/Platforms.cmake lists, whose staging stays in the build folder), and
# the source archive, which holds the project's tracked files and the date
# the packages carry, so that it builds the same packages again without
# git; the SBOM (CycloneDX), which names what each program is made of; and
# the .buildinfo, which names what made the bytes: the system, every
# package it used and its exact version, the date and the commit;
# and, when the publisher has set a key, SHA256SUMS.asc, its signature.
#
# OUTPUT is whole or empty, never in between: the release is made and
# checked in a staging folder, and takes OUTPUT's place in one rename only
# when every check has passed.  A run that fails, or is stopped, leaves
# OUTPUT empty, or, stopped before it began, as the last good run left it.
#
#   cmake -DPLATFORMS=.../platforms.cmake -DSETTINGS=.../package-settings.cmake -DCPACK=...
#         -DRELEASE=ten-program-1.0.0 -DOUTPUT=.../packages -P MakePackages.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleTree.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/SignChecksums.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Sbom.cmake")
include("${PLATFORMS}")
include("${SETTINGS}")
set(SOURCE_DIR "${TEN_PROGRAM_SOURCE_DIR}")
list(GET TEN_PROGRAM_PLATFORMS 0 first)
set(BUILD_DIR "${TEN_PROGRAM_${first}_BUILD_DIR}")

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

# is_signed(BUILD OUT): whether BUILD signs its program, as its settings say.
function(is_signed build out)
    include("${build}/package-settings.cmake")
    if(TEN_PROGRAM_SIGNING_CERTIFICATE)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
    set(build "${TEN_PROGRAM_${id}_BUILD_DIR}")
    execute_process(COMMAND "${CPACK}" --config "${build}/CPackConfig.cmake" -B "${staging}/${id}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        # Whatever cpack had staged or half packed goes too: no package,
        # signed or not, outlives a failed signature.
        file(REMOVE_RECURSE "${staging}/${id}")
        message(FATAL_ERROR "cpack could not make the packages of ${build} (${status}):\n${output}")
    endif()
    string(REGEX MATCHALL "ten-program\\.exe is not signed[^\n]*|Signed [^\n]*" said "${output}")
    foreach(line IN LISTS said)
        message(STATUS "${line}")
    endforeach()
endforeach()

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

# Each Windows program as it was built and tested, before any signature:
# what a rebuild gives, and what the ZIP's program gives back once its
# signature, if any, is removed.  Listed under the name the checking
# instructions give it, beside the unzipped program.
set(unsigned_sums "")
foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
    set(format "${TEN_PROGRAM_${id}_FORMAT}")
    if(NOT format STREQUAL "pe")
        continue()
    endif()
    set(built "${TEN_PROGRAM_${id}_BINARY}")
    file(GLOB zip RELATIVE "${staging}/${id}" "${staging}/${id}/*.zip")
    string(REGEX REPLACE "\\.zip$" "" folder "${zip}")
    get_filename_component(program "${built}" NAME)
    string(REGEX REPLACE "\\.exe$" ".unsigned.exe" unsigned_name "${folder}/${program}")
    file(SHA256 "${built}" unsigned_sum)
    set(unpacked "${staging}/${id}-zip-check")
    file(ARCHIVE_EXTRACT INPUT "${release_dir}/${zip}" DESTINATION "${unpacked}")
    set(shipped "${unpacked}/${folder}/${program}")
    set(build "${TEN_PROGRAM_${id}_BUILD_DIR}")
    is_signed("${build}" signed)
    if(signed)
        run_or_stop("${TEN_PROGRAM_OSSLSIGNCODE}" remove-signature -in "${shipped}" -out "${unpacked}/unsigned.exe")
        set(shipped "${unpacked}/unsigned.exe")
    endif()
    file(SHA256 "${shipped}" shipped_sum)
    if(NOT shipped_sum STREQUAL unsigned_sum)
        message(FATAL_ERROR "${zip}'s ${program}, any signature removed, is not the "
                            "program that was built and tested: ${shipped_sum}, not ${unsigned_sum}")
    endif()
    string(APPEND unsigned_sums "${unsigned_sum}  ${unsigned_name}\n")
endforeach()

# The SBOM: the programs, the package files and what they are made of.
string(REGEX REPLACE "^ten-program-" "" version "${RELEASE}")
list(SORT names)
ten_program_write_sbom("${release_dir}" "${RELEASE}.cdx.json" "${version}" ${names})
list(APPEND names "${RELEASE}.cdx.json")

# The .buildinfo (deb-buildinfo(5)): what the release holds, and the
# system that made it, as a rebuilder needs it.  Installed-Build-Depends
# starts from the packages each build's notices step found (the libraries
# linked in, the tools run: cmake/Notices.cmake) and adds what they depend
# on and every Essential package (build-depends.sh).  No build date or path:
# two builds of the same bytes give the same file.
set(used "")
foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
    set(build "${TEN_PROGRAM_${id}_BUILD_DIR}")
    file(STRINGS "${build}/notices/linked-packages" linked)
    file(STRINGS "${build}/notices/tool-packages" tools)
    set(packages_used ${linked} ${tools})
    list(TRANSFORM packages_used REPLACE "\t.*" "")
    list(APPEND used ${packages_used})
endforeach()
list(REMOVE_DUPLICATES used)
execute_process(COMMAND "${TEN_PROGRAM_DPKG}" --print-architecture OUTPUT_VARIABLE architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
    COMMAND env "DPKG_QUERY=${TEN_PROGRAM_DPKG_QUERY}" sh "${CMAKE_CURRENT_LIST_DIR}/build-depends.sh"
            "${architecture}" ${used}
    OUTPUT_VARIABLE build_depends RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot list the packages the build used:\n${errors}")
endif()

file(STRINGS /etc/os-release os REGEX "^PRETTY_NAME=")
string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" os "${os}")
if(EXISTS /etc/debian_version)
    file(STRINGS /etc/debian_version point_release LIMIT_COUNT 1)
    string(APPEND os ", /etc/debian_version ${point_release}")
endif()
set(origin "Debian")
if(EXISTS /etc/dpkg/origins/default)
    file(STRINGS /etc/dpkg/origins/default origin REGEX "^Vendor: " LIMIT_COUNT 1)
    string(REGEX REPLACE "^Vendor: " "" origin "${origin}")
endif()
if(NOT commit)
    set(commit "none: built from a source archive that names none")
endif()
set(unsigned_record "")
if(unsigned_sums)
    string(REGEX REPLACE "([^\n]+)\n" " \\1\n" unsigned_record "${unsigned_sums}")
    set(unsigned_record "Unsigned-Programs-Sha256:\n${unsigned_record}")
endif()
# The settings that shaped the bytes, as VAR=value, for a rebuild to
# configure with (-DVAR=value each).
file(STRINGS "${TEN_PROGRAM_SHAPING_SETTINGS}" shaping)
set(build_settings "")
foreach(line IN LISTS shaping)
    if(line MATCHES "^set\\(([A-Za-z0-9_]+) \\[=*\\[(.*)\\]=*\\] CACHE [A-Z]+ \"\" FORCE\\)$")
        string(APPEND build_settings " ${CMAKE_MATCH_1}=${CMAKE_MATCH_2}\n")
    endif()
endforeach()

# The Debian packages' names and architectures, and every file with its
# checksum and size.
set(binaries "")
set(architectures source)
set(checksums "")
list(SORT names)
foreach(name IN LISTS names)
    if(name MATCHES "^([^_]+)_[^_]+_([^_.]+)\\.d?deb$")
        list(APPEND binaries "${CMAKE_MATCH_1}")
        list(APPEND architectures "${CMAKE_MATCH_2}")
    endif()
    file(SHA256 "${release_dir}/${name}" sum)
    file(SIZE "${release_dir}/${name}" size)
    string(APPEND checksums " ${sum} ${size} ${name}\n")
endforeach()
list(REMOVE_DUPLICATES binaries)
list(SORT binaries)
list(REMOVE_DUPLICATES architectures)
list(JOIN binaries " " binaries)
list(JOIN architectures " " architectures)
set(buildinfo "ten-program_${version}_${architecture}.buildinfo")
file(WRITE "${release_dir}/${buildinfo}"
    "Format: 1.0\n"
    "Source: ten-program\n"
    "Binary: ${binaries}\n"
    "Architecture: ${architectures}\n"
    "Version: ${version}\n"
    "Checksums-Sha256:\n${checksums}"
    "Build-Origin: ${origin}\n"
    "Build-Architecture: ${architecture}\n"
    "Build-OS: ${os}\n"
    "Commit: ${commit}\n"
    "${unsigned_record}"
    "Environment:\n"
    " SOURCE_DATE_EPOCH=\"${source_date}\"\n"
    "Build-Settings:\n${build_settings}"
    "Installed-Build-Depends:\n${build_depends}")
list(APPEND names "${buildinfo}")

list(SORT names)
foreach(name IN LISTS names)
    file(SHA256 "${release_dir}/${name}" sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
string(APPEND sums "${unsigned_sums}")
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
    # A program in a ZIP's folder, listed for those who unzip it.
    if(name MATCHES "/")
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
ten_program_sign_checksums("${release_dir}")

# OUTPUT is empty; a folder renamed onto an empty one takes its place in one
# step.
file(RENAME "${release_dir}" "${OUTPUT}")
message(STATUS "Packages in ${OUTPUT}:\n${sums}")
