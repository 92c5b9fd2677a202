# SPDX-License-Identifier: MIT
# Makes every package of a release into one folder.  Each program that
# cmake/Platforms.cmake lists is installed once into a staging folder, its
# Linux program stripped once there, and each of its packages is written
# from that staging by its format's own tool: the .deb and its -dbgsym by
# dpkg-deb, the .tar.gz by GNU tar and gzip, the ZIP by zip.  Then the
# source archive, which holds the project's tracked files and the date the
# packages carry, so that it builds the same packages again without git.
# Then release.py, given each file with its kind and the programs it holds,
# writes the records from that one model of the release: the manifest; the
# SBOM (CycloneDX), which names what each program is made of; the
# .buildinfo, which names what made the bytes; and SHA256SUMS, which, when
# the publisher has set a key, is signed into SHA256SUMS.asc.
#
# Whether the Windows program is signed is decided here, once: with the
# publisher's certificate (TEN_PROGRAM_SIGNING_CERTIFICATE), or, for a
# rebuild of a signed release, with the signatures that release's programs
# carry (TEN_PROGRAM_SIGNED_RELEASE: the folder that holds its ZIPs, or
# only their programs' signatures, each TOP.signature beside where TOP.zip
# would be).
#
# OUTPUT is whole or empty, never in between: the release is made and
# checked in a staging folder, and takes OUTPUT's place in one rename only
# when every check has passed.  A run that fails, or is stopped, leaves
# OUTPUT empty, or, stopped before it began, as the last good run left it.
# One run at a time: a second one stops at once.
#
#   cmake -DPLATFORMS=.../platforms.cmake -DSETTINGS=.../package-settings.cmake
#         -DVERSION=1.0.0 -DOUTPUT=.../packages -P MakePackages.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Maintainer.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleTree.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/SignChecksums.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/debian/DebianPackages.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/windows/SignWindowsProgram.cmake")
include("${PLATFORMS}")
include("${SETTINGS}")
set(SOURCE_DIR "${TEN_PROGRAM_SOURCE_DIR}")
list(GET TEN_PROGRAM_PLATFORMS 0 first)
set(BUILD_DIR "${TEN_PROGRAM_${first}_BUILD_DIR}")
set(RELEASE "ten-program-${VERSION}")
set(records "${CMAKE_CURRENT_LIST_DIR}/release.py")

file(LOCK "${OUTPUT}.lock" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
    message(FATAL_ERROR "Another package command is making the packages of ${BUILD_DIR} "
                        "(it holds ${OUTPUT}.lock): let it end, then run this one again")
endif()

if(TEN_PROGRAM_SIGNING_CERTIFICATE AND TEN_PROGRAM_SIGNED_RELEASE)
    message(FATAL_ERROR "TEN_PROGRAM_SIGNING_CERTIFICATE and TEN_PROGRAM_SIGNED_RELEASE are both set: "
                        "a release is signed with a certificate, or rebuilt with the signatures of "
                        "one already signed, not both")
endif()
if(TEN_PROGRAM_SIGNING_CERTIFICATE OR TEN_PROGRAM_OPENPGP_KEY)
    ten_program_maintainer_problem("${TEN_PROGRAM_MAINTAINER}" problem)
    if(problem)
        message(FATAL_ERROR "TEN_PROGRAM_MAINTAINER is \"${TEN_PROGRAM_MAINTAINER}\", "
            "and ${problem}: a signed release names its maintainer as the supplier and "
            "author its users write to.  Set it to yours, -DTEN_PROGRAM_MAINTAINER=\"Name <address>\", or "
            "sign nothing; nothing was made")
    endif()
endif()

# The last release is moved aside in one step and then removed, so that it
# is never seen half deleted.
set(staging "${BUILD_DIR}/package-staging")
file(REMOVE_RECURSE "${OUTPUT}.old")
if(EXISTS "${OUTPUT}")
    file(RENAME "${OUTPUT}" "${OUTPUT}.old")
endif()
file(MAKE_DIRECTORY "${OUTPUT}")
file(REMOVE_RECURSE "${OUTPUT}.old" "${staging}")

ten_program_source_date("${SOURCE_DIR}" source_date)
set(ENV{SOURCE_DATE_EPOCH} "${source_date}")

set(release_dir "${staging}/release")
set(programs_dir "${staging}/programs")
file(MAKE_DIRECTORY "${release_dir}")
set(record_files "")
set(authenticode_signed FALSE)

# package_platform(ID): installs the program of platform ID into its
# staging and writes its packages; appends to `record_files` what
# release.py is told of them: each file, and each program as it holds it,
# by the program's bytes as shipped and without any signature.
function(package_platform id)
    set(build "${TEN_PROGRAM_${id}_BUILD_DIR}")
    include("${build}/program-packages.cmake")
    set(work "${staging}/${id}")
    set(install "${work}/install")
    run_or_stop(env -u DESTDIR "${CMAKE_COMMAND}" --install "${build}" --prefix "${install}")
    set(program "${install}/${TEN_PROGRAM_INSTALLED_PROGRAM}")
    get_filename_component(program_name "${program}" NAME)
    set(top "${TEN_PROGRAM_PACKAGE_TOP}")
    set(kept "${programs_dir}/${id}/${program_name}")
    file(MAKE_DIRECTORY "${programs_dir}/${id}")

    if(TEN_PROGRAM_${id}_FORMAT STREQUAL "elf")
        if(NOT TEN_PROGRAM_LINKED_STATICALLY)
            message(FATAL_ERROR "The packages hold a program linked statically, which needs no "
                "libraries of the system; ${build} links it dynamically (TEN_PROGRAM_STATIC_PIE)")
        endif()
        run_or_stop("${TEN_PROGRAM_OBJCOPY}" --dump-section ".note.gnu.build-id=${work}/build-id" "${program}" "${work}/scratch")
        # The note: name size, descriptor size and type, 4 bytes each, the
        # name "GNU\0", and then the ID.
        file(READ "${work}/build-id" build_id OFFSET 16 HEX)
        if(NOT build_id MATCHES "^[0-9a-f]+$")
            message(FATAL_ERROR "${build}'s program has no build ID, by which its debug symbols are found")
        endif()
        # Stripped once, as debhelper's dh_strip strips a program: the .deb
        # and the .tar.gz hold the same bytes, and the symbols, their
        # sections compressed, go to the -dbgsym package, where gdb finds
        # them by the build ID or by the debug link the program gains, its
        # file's name and checksum.
        ten_program_debug_path("${build_id}" debug_path)
        get_filename_component(debug_name "${debug_path}" NAME)
        set(debug_file "${work}/debug/${debug_name}")
        file(MAKE_DIRECTORY "${work}/debug")
        run_or_stop("${TEN_PROGRAM_OBJCOPY}" --only-keep-debug --compress-debug-sections "${program}" "${debug_file}")
        run_or_stop("${TEN_PROGRAM_STRIP}" --remove-section=.comment --remove-section=.note "${program}")
        run_or_stop("${TEN_PROGRAM_OBJCOPY}" --add-gnu-debuglink "${debug_file}" "${program}")
        if("DEB" IN_LIST TEN_PROGRAM_PACKAGE_FORMATS)
            ten_program_debian_packages("${install}" "${work}" "${release_dir}" "${debug_file}"
                "${build_id}" deb dbgsym)
            list(APPEND record_files
                --file deb "${deb}" ${id} ${TEN_PROGRAM_DEBIAN_ARCHITECTURE} ${TEN_PROGRAM_PACKAGE_NAME}
                --program "${deb}" "usr/${TEN_PROGRAM_INSTALLED_PROGRAM}" "${kept}" "${kept}"
                --file dbgsym "${dbgsym}" ${id} ${TEN_PROGRAM_DEBIAN_ARCHITECTURE} ${TEN_PROGRAM_PACKAGE_NAME}-dbgsym)
        endif()
        if("TGZ" IN_LIST TEN_PROGRAM_PACKAGE_FORMATS)
            file(COPY "${install}/" DESTINATION "${work}/tgz/${top}")
            write_tar_gz("${work}/tgz" "${release_dir}/${top}.tar.gz")
            list(APPEND record_files --file tar.gz "${top}.tar.gz" ${id}
                --program "${top}.tar.gz" "${top}/${TEN_PROGRAM_INSTALLED_PROGRAM}" "${kept}" "${kept}")
        endif()
    elseif(TEN_PROGRAM_${id}_FORMAT STREQUAL "pe" AND "ZIP" IN_LIST TEN_PROGRAM_PACKAGE_FORMATS)
        # The texts get the CR LF line ends of Windows, here and nowhere else.
        file(GLOB texts "${install}/*.txt")
        foreach(text IN LISTS texts)
            file(READ "${text}" content)
            string(REPLACE "\r\n" "\n" content "${content}")
            string(REPLACE "\n" "\r\n" content "${content}")
            file(WRITE "${text}" "${content}")
        endforeach()
        set(unsigned "${work}/${program_name}")
        file(RENAME "${program}" "${unsigned}")
        file(SHA256 "${unsigned}" unsigned_sum)
        file(SHA256 "${TEN_PROGRAM_${id}_BINARY}" built_sum)
        if(NOT unsigned_sum STREQUAL built_sum)
            message(FATAL_ERROR "${build} installs a ${program_name} that is not the program built and tested")
        endif()
        set(member "${top}/${program_name}")
        if(NOT TEN_PROGRAM_SIGNED_RELEASE AND NOT TEN_PROGRAM_SIGNING_CERTIFICATE)
            message(STATUS "${program_name} is not signed: no TEN_PROGRAM_SIGNING_CERTIFICATE is set")
            file(COPY_FILE "${unsigned}" "${program}")
        else()
            if(NOT TEN_PROGRAM_OSSLSIGNCODE)
                message(FATAL_ERROR "osslsigncode, which signs ${program_name}, is not installed "
                                    "(tools/install-deps.sh installs it)")
            endif()
            if(TEN_PROGRAM_SIGNED_RELEASE)
                set(signature "${TEN_PROGRAM_SIGNED_RELEASE}/${top}.signature")
                if(NOT EXISTS "${signature}")
                    set(published_zip "${TEN_PROGRAM_SIGNED_RELEASE}/${top}.zip")
                    if(NOT EXISTS "${published_zip}")
                        message(FATAL_ERROR "TEN_PROGRAM_SIGNED_RELEASE: ${TEN_PROGRAM_SIGNED_RELEASE} holds neither "
                                            "${top}.zip nor ${top}.signature")
                    endif()
                    file(ARCHIVE_EXTRACT INPUT "${published_zip}" DESTINATION "${work}/published" PATTERNS "${member}")
                    set(signature "${work}/published/${top}.signature")
                    run_or_stop(env LC_ALL=C "${TEN_PROGRAM_OSSLSIGNCODE}" extract-signature
                        -in "${work}/published/${member}" -out "${signature}")
                endif()
                ten_program_attach_signature("${unsigned}" "${program}" "${signature}")
            else()
                ten_program_sign_windows_program("${unsigned}" "${program}")
            endif()
            # Checked as a user checks it: the signature removed gives back
            # the program that was built and tested.
            run_or_stop(env LC_ALL=C "${TEN_PROGRAM_OSSLSIGNCODE}" remove-signature
                -in "${program}" -out "${work}/signature-removed.exe")
            file(SHA256 "${work}/signature-removed.exe" removed_sum)
            if(NOT removed_sum STREQUAL built_sum)
                message(FATAL_ERROR "${program_name}, its signature removed, is not the program that was "
                                    "built and tested: ${removed_sum}, not ${built_sum}")
            endif()
            set(authenticode_signed TRUE PARENT_SCOPE)
        endif()
        file(COPY "${install}/" DESTINATION "${work}/zip/${top}")
        write_zip("${work}/zip" "${release_dir}/${top}.zip")
        list(APPEND record_files --file zip "${top}.zip" ${id} --program "${top}.zip" "${member}" "${kept}" "${unsigned}")
    endif()
    file(COPY_FILE "${program}" "${kept}" ONLY_IF_DIFFERENT)
    set(record_files "${record_files}" PARENT_SCOPE)
endfunction()

set(record_platforms "")
foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
    package_platform(${id})
    list(APPEND record_platforms --platform ${id} "${TEN_PROGRAM_${id}_BUILD_DIR}")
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
    # The build folder is left out before it is listed: the tests' folders
    # in it have names with a ';', which would split a CMake list.
    file(GLOB top RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES true "${SOURCE_DIR}/*" "${SOURCE_DIR}/.*")
    list(REMOVE_DUPLICATES top)
    list(REMOVE_ITEM top build .git .source-date .source-commit)
    set(sources "")
    foreach(entry IN LISTS top)
        if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
            file(GLOB_RECURSE inside RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${entry}/*")
            list(APPEND sources ${inside})
        else()
            list(APPEND sources "${entry}")
        endif()
    endforeach()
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
write_tar_gz("${tree}" "${release_dir}/${RELEASE}.tar.gz")
list(PREPEND record_files --file source "${RELEASE}.tar.gz")

# The records, from the facts of the build: the date and commit of its
# source, the architecture of the system that made it (dpkg's own name),
# who publishes it, the settings that shaped it and the tools of its own.
execute_process(COMMAND "${TEN_PROGRAM_DPKG}" --print-architecture OUTPUT_VARIABLE build_architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR build_architecture STREQUAL "")
    message(FATAL_ERROR "dpkg cannot name the architecture of this system, which the .buildinfo records")
endif()
# A signed release names the package command's own tool that shaped it:
# osslsigncode, whose signatures it carries, and which a rebuild needs to
# attach them again.
set(signed_options "")
if(authenticode_signed)
    set(signed_options --signed --release-tool "${TEN_PROGRAM_OSSLSIGNCODE}")
endif()
execute_process(
    COMMAND env LC_ALL=C "DPKG_QUERY=${TEN_PROGRAM_DPKG_QUERY}" "${TEN_PROGRAM_PYTHON3}" -I "${records}" write "${release_dir}"
            --version "${VERSION}" --source-date "${source_date}" --commit "${commit}"
            --build-architecture "${build_architecture}" --maintainer "${TEN_PROGRAM_MAINTAINER}"
            --release-url "${TEN_PROGRAM_RELEASE_URL}"
            --shaping-settings "${TEN_PROGRAM_SHAPING_SETTINGS}"
            ${signed_options} ${record_platforms} ${record_files}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The release's records cannot be written:\n${errors}")
endif()
ten_program_sign_checksums("${release_dir}")

# OUTPUT is empty; a folder renamed onto an empty one takes its place in one
# step.
file(RENAME "${release_dir}" "${OUTPUT}")
file(READ "${OUTPUT}/SHA256SUMS" sums)
message(STATUS "Packages in ${OUTPUT}:\n${sums}")
