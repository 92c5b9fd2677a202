# SPDX-License-Identifier: MIT
# Builds the project twice more, packages included, the two builds as unlike
# as two builders' machines: the first from a git checkout in a short path,
# the second from the first one's source archive, unpacked in a longer path
# on another file system where there is one, on one CPU, with another
# umask, time zone, language, charset and, when this runs as root, user and
# a folder that lists its files in a shuffled order.  Both take the build under
# test's settings that shape the bytes, from its initial-cache file; a
# setting that still comes out otherwise in either is named.  Fails, naming
# each file, unless both give the same programs and packages, byte for
# byte, and the same as the build under test: every file its manifest
# names, the manifest and SHA256SUMS; only SHA256SUMS.asc, an OpenPGP
# signature dated when it is made, is not compared.  A build with no
# certificate rebuilds a signed release as a rebuilder does: with the
# signatures of the release it rebuilds (TEN_PROGRAM_SIGNED_RELEASE).
#
# With SOURCE_DATE, the first build is dated by SOURCE_DATE_EPOCH, which
# the second finds in the archive: a date, say, still to come on the
# builders' clocks.  With SIGNED, the first build signs its release, the
# .exe with a throwaway certificate and SHA256SUMS with a throwaway OpenPGP
# key, as a publisher does, and the second rebuilds it.  The build under
# test, dated or signed otherwise, then has only its programs compared.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DSETTINGS=.../shaping-settings.cmake -DPLATFORMS=.../platforms.cmake
#         -DRELEASE=ten-program-1.0.0 -DPYTHON3=... [-DSOURCE_DATE=seconds]
#         [-DSIGNED=ON -DOPENSSL=...] -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/SourceDate.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ReadManifest.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/Settings.cmake")
include("${PLATFORMS}")
set(manifest_name "${RELEASE}.manifest.json")

# Each build finds its date itself: the first from git, the second from the
# archive's date file.
unset(ENV{SOURCE_DATE_EPOCH})
set(first_date "")
if(SOURCE_DATE)
    set(first_date SOURCE_DATE_EPOCH=${SOURCE_DATE})
endif()

function(run_showing_output)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command} failed:\n${output}")
    endif()
endfunction()

# build(SOURCE BUILD UMASK ENV...): configure, build and package, under
# that umask and environment, as whoever `as` names.
function(build source binary mask)
    set(shell ${as} env ${ARGN} HOME=${binary} sh -c "umask ${mask} && exec \"$@\"" sh)
    run_showing_output(${shell} "${CMAKE_COMMAND}" -S "${source}" -B "${binary}" -G "${GENERATOR}"
        -C "${build_settings}" -DBUILD_TESTING=OFF)
    run_showing_output(${shell} "${CMAKE_COMMAND}" --build "${binary}")
    run_showing_output(${shell} "${CMAKE_COMMAND}" --build "${binary}" --target ten-program-packages)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(as "")
# A copy that every builder can read, the second user too.
set(settings "${WORK_DIR}/shaping-settings.cmake")
file(COPY_FILE "${SETTINGS}" "${settings}")
set(first_settings "${WORK_DIR}/first-settings.cmake")
file(COPY_FILE "${SETTINGS}" "${first_settings}")

# sign_as_a_publisher(): the first build's settings sign the release, with
# a certificate and an OpenPGP key made here and never kept.
function(sign_as_a_publisher)
    set(secrets "${WORK_DIR}/secrets")
    file(MAKE_DIRECTORY "${secrets}")
    file(WRITE "${secrets}/password" "throwaway\n")
    run_showing_output("${OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ten-program test signer"
        -keyout "${secrets}/key.pem" -out "${secrets}/certificate.pem")
    run_showing_output("${OPENSSL}" pkcs12 -export -in "${secrets}/certificate.pem" -inkey "${secrets}/key.pem"
        -out "${secrets}/certificate.p12" -passout "file:${secrets}/password")
    # Made by sqop, which signs: some Ed25519 keys that gpg writes, Debian
    # 13's Sequoia cannot read.
    find_program(sqop sqop REQUIRED)
    execute_process(COMMAND "${sqop}" generate-key "ten-program test <test@ten-program.invalid>"
        OUTPUT_FILE "${secrets}/openpgp-key.asc" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "sqop could not make the throwaway OpenPGP key (${status})")
    endif()
    set(TEN_PROGRAM_SIGNING_CERTIFICATE "${secrets}/certificate.p12")
    set(TEN_PROGRAM_SIGNING_PASSWORD_FILE "${secrets}/password")
    set(TEN_PROGRAM_OPENPGP_KEY "${secrets}/openpgp-key.asc")
    ten_program_write_settings("${WORK_DIR}/signing-settings.cmake" CACHE
        TEN_PROGRAM_SIGNING_CERTIFICATE TEN_PROGRAM_SIGNING_PASSWORD_FILE TEN_PROGRAM_OPENPGP_KEY)
    file(READ "${WORK_DIR}/signing-settings.cmake" signing)
    file(APPEND "${first_settings}" "${signing}")
endfunction()

# rebuild_signatures_of(FOLDER SETTINGS): a build with SETTINGS rebuilds
# the release in FOLDER with its signatures, when it has any.
function(rebuild_signatures_of folder settings)
    ten_program_read_manifest("${folder}/${manifest_name}" published)
    if(published_AUTHENTICODE_SIGNED)
        set(TEN_PROGRAM_SIGNED_RELEASE "${folder}")
        ten_program_write_settings("${settings}.signed" CACHE TEN_PROGRAM_SIGNED_RELEASE)
        file(READ "${settings}.signed" signed)
        file(APPEND "${settings}" "${signed}")
    endif()
endfunction()

if(SIGNED)
    sign_as_a_publisher()
elseif(NOT SOURCE_DATE AND EXISTS "${BUILD_DIR}/packages/${manifest_name}")
    rebuild_signatures_of("${BUILD_DIR}/packages" "${first_settings}")
endif()

# The first: a clone of the repository holding, and tracking, the files
# that the source under test tracks as they are there, so that changes not
# yet committed are built too.
set(first_source "${WORK_DIR}/a/src")
set(first "${WORK_DIR}/a/build")
ten_program_is_checkout("${SOURCE_DIR}" checkout git_error)
if(checkout)
    run_showing_output(git clone --quiet --shared --no-checkout "${SOURCE_DIR}" "${first_source}")
    execute_process(COMMAND git -C "${SOURCE_DIR}" -c core.quotePath=false ls-files
        OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" tracked "${tracked}")
    foreach(file IN LISTS tracked)
        get_filename_component(folder "${first_source}/${file}" DIRECTORY)
        file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${folder}")
    endforeach()
    run_showing_output(git -C "${first_source}" add --all)
else()
    message(STATUS "Not a git checkout (${git_error}): the first build is of a copy")
    file(COPY "${SOURCE_DIR}/" DESTINATION "${first_source}"
        REGEX "/(build|\\.git)$" EXCLUDE)
endif()
set(build_settings "${first_settings}")
# GNU binutils translate their output into the language LANGUAGE names in
# any locale but C, and into the locale's: the first build has the one,
# the second the other.
build("${first_source}" "${first}" 0022 TZ=UTC LC_ALL=C.UTF-8 LANGUAGE=fr ${first_date})
ten_program_read_manifest("${first}/packages/${manifest_name}" first_release)

# The second, from the first one's source archive.
execute_process(COMMAND stat -f -c %T /dev/shm "${WORK_DIR}" OUTPUT_VARIABLE file_systems)
string(REPLACE "\n" ";" file_systems "${file_systems}")
list(GET file_systems 0 shm_file_system)
list(GET file_systems 1 work_file_system)
string(MD5 tag "${WORK_DIR}")
if(shm_file_system STREQUAL "tmpfs" AND NOT work_file_system STREQUAL "tmpfs")
    set(second_root "/dev/shm/ten-program-reproduce-${tag}")
else()
    # Outside the build folder, which the second user may not enter.
    set(second_root "/tmp/ten-program-reproduce-${tag}")
endif()
set(second_base "${second_root}/a-second-build-from-the-source-archive-in-a-longer-path")
# A folder left mounted by a run that was stopped is unmounted first: the
# removal must not go through it.
if(FUSERMOUNT)
    execute_process(COMMAND "${FUSERMOUNT}" -u -q "${second_base}" OUTPUT_QUIET ERROR_QUIET)
endif()
file(REMOVE_RECURSE "${second_root}")
file(MAKE_DIRECTORY "${second_base}" "${second_root}/in-file-system-order")
# Handed over as a download would be, with the release it rebuilds, for
# its signatures: the second user may not be able to read the first
# build's folder.
ten_program_manifest_find(first_release source "" at)
set(source_archive "${second_root}/${first_release_${at}_NAME}")
file(COPY_FILE "${first}/packages/${first_release_${at}_NAME}" "${source_archive}")
file(COPY_FILE "${settings}" "${second_root}/shaping-settings.cmake")
set(settings "${second_root}/shaping-settings.cmake")
file(COPY "${first}/packages/" DESTINATION "${second_root}/published")
rebuild_signatures_of("${second_root}/published" "${settings}")
# A French locale with a charset other than UTF-8, made here from Debian's
# `locales` sources, so that none need be installed.
set(locales "${second_root}/locales")
file(MAKE_DIRECTORY "${locales}")
run_showing_output(localedef -i fr_FR -f UTF-8 "${locales}/fr_FR.UTF-8")
run_showing_output(localedef -i pl_PL -f ISO-8859-2 "${locales}/pl_PL.ISO-8859-2")
set(second_locale LC_ALL= LANGUAGE= LOCPATH=${locales} LANG=fr_FR.UTF-8 LC_MESSAGES=fr_FR.UTF-8
    LC_CTYPE=pl_PL.ISO-8859-2)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(second_user "the same user")
if(uid STREQUAL "0")
    run_showing_output(chown -R nobody "${second_root}")
    set(as runuser -u nobody --)
    set(second_user nobody)
endif()
# The second build's folder lists its entries in a shuffled order
# (disorderfs, over FUSE, which only root may mount for another user), and
# the build runs on one CPU.
set(shuffled FALSE)
if(NOT DISORDERFS OR NOT FUSERMOUNT)
    set(file_order "in the file system's order (no disorderfs)")
elseif(NOT uid STREQUAL "0")
    set(file_order "in the file system's order (not root: disorderfs mounts for another user as root only)")
else()
    run_showing_output("${DISORDERFS}" --multi-user=yes --shuffle-dirents=yes
        "${second_root}/in-file-system-order" "${second_base}")
    set(file_order "listed in a shuffled order (disorderfs)")
    set(shuffled TRUE)
endif()
# Which one is picked by the work folder, so that checks run side by side
# do not share it.
cmake_host_system_information(RESULT cpus QUERY NUMBER_OF_LOGICAL_CORES)
string(SUBSTRING "${tag}" 0 6 cpu)
math(EXPR cpu "0x${cpu} % ${cpus}")
set(as taskset -c ${cpu} ${as})
# Files dated after the clock would have ninja configure again and again;
# a source date to come is then a date for the packages only.
set(touch "")
if(SOURCE_DATE)
    set(touch --touch)
endif()
run_showing_output(${as} sh -c "umask 0002 && tar -xzf \"$0\" -C \"$1\" $2" "${source_archive}" "${second_base}"
    "${touch}")
set(second_source "${second_base}/${RELEASE}")
set(second "${second_base}/build")
set(build_settings "${settings}")
build("${second_source}" "${second}" 0002 TZ=Pacific/Auckland ${second_locale})
list(JOIN second_locale " " second_locale)
message(STATUS "The second build: ${second}, as ${second_user}, on one CPU, umask 0002, "
               "TZ=Pacific/Auckland, env ${second_locale}, file system ${shm_file_system}, ${file_order}")

set(differ "")
# The settings each build came out with, against the build under test's:
# each line sets one, and its value is what counts, not its type.
function(read_settings file out)
    file(STRINGS "${file}" lines)
    list(TRANSFORM lines REPLACE " CACHE [A-Z]+ \"\" FORCE\\)$" "")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()
read_settings("${SETTINGS}" wanted)
foreach(build IN ITEMS "${first}" "${second}")
    read_settings("${build}/shaping-settings.cmake" got)
    foreach(line IN LISTS wanted)
        if(NOT line IN_LIST got)
            string(REGEX REPLACE "^set\\(([A-Za-z0-9_]+) .*" "\\1" name "${line}")
            set(found "${got}")
            list(FILTER found INCLUDE REGEX "^set\\(${name} ")
            set(differ ${differ} "the setting ${name} differs in ${build}: \"${found}\", not \"${line}\"")
        endif()
    endforeach()
endforeach()

# Each program, by its path in the build.
set(programs "")
foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
    file(RELATIVE_PATH program "${BUILD_DIR}" "${TEN_PROGRAM_${id}_BINARY}")
    list(APPEND programs "${program}")
endforeach()
# Each file of the release, as the first build's manifest names them.
execute_process(COMMAND "${PYTHON3}" -I "${TEN_PROGRAM_RELEASE_PY}" files "${first}/packages/${manifest_name}"
    OUTPUT_VARIABLE packages OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR packages STREQUAL "")
    message(FATAL_ERROR "The first build's release cannot be listed: ${errors}")
endif()
string(REPLACE "\n" ";" packages "${packages}")
list(APPEND packages SHA256SUMS)
list(TRANSFORM packages PREPEND "packages/")
# A build with a Windows program signs it too.
set(windows_programs "")
foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
    if(TEN_PROGRAM_${id}_FORMAT STREQUAL "pe")
        list(APPEND windows_programs ${id})
    endif()
endforeach()
if(SIGNED AND NOT EXISTS "${first}/packages/SHA256SUMS.asc")
    set(differ ${differ} "the first build, configured to sign, made no SHA256SUMS.asc")
endif()
if(SIGNED AND windows_programs AND NOT first_release_AUTHENTICODE_SIGNED)
    set(differ ${differ} "the first build, configured to sign, left ${windows_programs} unsigned")
endif()
# The build under test's packages are made by the release checks' fixture
# just before; dated or signed otherwise, they cannot be the same.
set(own_packages "")
if(NOT SOURCE_DATE AND NOT SIGNED)
    set(own_packages ${packages})
endif()

# compare(ARTIFACT FOLDER WHERE): adds to `differ` when FOLDER's copy of
# ARTIFACT is missing or not the first build's.
# ARTIFACT, when it differs, is also added to the list `differ_in_VARIABLE`.
function(compare artifact folder where variable)
    if(NOT EXISTS "${folder}/${artifact}")
        set(differ ${differ} "${artifact}: missing from ${where}" PARENT_SCOPE)
        return()
    endif()
    file(SHA256 "${folder}/${artifact}" sum)
    if(NOT sum STREQUAL first_sum)
        set(differ ${differ} "${artifact}: ${sum} in ${where}" PARENT_SCOPE)
        set(differ_in_${variable} ${differ_in_${variable}} "${artifact}" PARENT_SCOPE)
    endif()
endfunction()

set(differ_in_second "")
set(differ_in_own "")
foreach(artifact IN LISTS programs packages)
    file(SHA256 "${first}/${artifact}" first_sum)
    message(STATUS "${first_sum}  ${artifact}")
    compare("${artifact}" "${second}" "the second build" second)
    if(artifact IN_LIST programs OR artifact IN_LIST own_packages)
        compare("${artifact}" "${BUILD_DIR}" "${BUILD_DIR}" own)
    endif()
endforeach()
# Why, where they differ: the packages whose versions the builds' records
# give otherwise, and what differs inside each file.
foreach(build IN ITEMS second own)
    if(differ_in_${build})
        set(other "${second}")
        if(build STREQUAL "own")
            set(other "${BUILD_DIR}")
        endif()
        execute_process(COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/explain-difference.py"
            "${first}" "${other}" ${differ_in_${build}})
    endif()
endforeach()
if(shuffled)
    run_showing_output("${FUSERMOUNT}" -u "${second_base}")
endif()
file(REMOVE_RECURSE "${second_root}")

if(differ)
    list(JOIN differ "\n  " differ)
    message(FATAL_ERROR "Not reproducible:\n  ${differ}")
endif()
list(LENGTH own_packages compared)
set(signing "")
if(first_release_AUTHENTICODE_SIGNED)
    set(signing ", the second with the first one's signatures")
endif()
message(STATUS "Reproducible: the same bytes from both builds, with the same settings${signing}, and from "
               "${BUILD_DIR} (its programs, and ${compared} files of its release)")
