# SPDX-License-Identifier: MIT
# Signs a release with a throwaway certificate, made here and never kept,
# and fails unless: the signed program verifies against that certificate
# and a copy with one byte changed does not; removing the signature gives
# back exactly the program that was built, whose checksum the manifest gives;
# the signed program still writes its 41 bytes; the password's text is in
# no file of the build but its own; a wrong or an empty password stops the
# package command with a clear message and leaves no package; the
# settings reach the signing tool as one argument each, whatever they hold;
# and the placeholder maintainer, or one under a reserved name, stops it
# before it makes anything.
# The certificate and its password file lie in a folder whose name has a
# `;`, spaces and quotes, which a CMake list would cut or mangle.
#
#   cmake -DSOURCE_DIR=... -DPLATFORM_SETTINGS=.../windows-settings.cmake -DWORK_DIR=...
#         -DGENERATOR=... -DVERSION=... -DOPENSSL=... -DOSSLSIGNCODE=... -DEMULATOR=...
#         -P check-signing.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/Settings.cmake")

include("${CMAKE_CURRENT_LIST_DIR}/CheckHelpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(secrets "${WORK_DIR}/secrets")
set(build "${WORK_DIR}/build")
file(MAKE_DIRECTORY "${secrets}")

# The certificate and its password: random, so that finding the text
# anywhere means it was copied there.
string(RANDOM LENGTH 32 password)
set(password_file "${secrets}/password")
set(wrong_password_file "${secrets}/wrong-password")
file(WRITE "${password_file}" "${password}\n")
file(WRITE "${wrong_password_file}" "not-the-password\n")
file(CHMOD "${password_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
must("${OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ten-program test signer"
     -keyout "${secrets}/key.pem" -out "${secrets}/certificate.pem")
set(certificate "${secrets}/certificate.p12")
must("${OPENSSL}" pkcs12 -export -in "${secrets}/certificate.pem" -inkey "${secrets}/key.pem"
     -out "${certificate}" -passout "file:${password_file}")
file(REMOVE "${secrets}/key.pem")

# Where a publisher might keep them: a folder named with a `;`, spaces and
# quotes.  Only CMake moves them there, never a list of arguments.
set(odd "${WORK_DIR}/keys; \"signing\" 'folder'")
file(MAKE_DIRECTORY "${odd}")
file(COPY_FILE "${certificate}" "${odd}/certificate.p12")
file(COPY_FILE "${password_file}" "${odd}/password")
file(COPY_FILE "${wrong_password_file}" "${odd}/wrong-password")
file(WRITE "${odd}/empty-password" "")
set(certificate "${odd}/certificate.p12")
set(password_file "${odd}/password")

# package(OUT PASSWORD_FILE TIMESTAMP_URL SIGNING_TOOL): configures a build
# of the Windows program alone, as the build under test configures its own
# (PLATFORM_SETTINGS), with those signing settings and the caller's
# TEN_PROGRAM_MAINTAINER, and runs its package command.  The settings go in as an initial cache, each exactly as given.
function(package out TEN_PROGRAM_SIGNING_PASSWORD_FILE TEN_PROGRAM_SIGNING_TIMESTAMP_URL
                 TEN_PROGRAM_OSSLSIGNCODE)
    set(TEN_PROGRAM_SIGNING_CERTIFICATE "${certificate}")
    set(settings "${WORK_DIR}/signing-settings.cmake")
    ten_program_write_settings("${settings}" CACHE TEN_PROGRAM_SIGNING_CERTIFICATE
        TEN_PROGRAM_SIGNING_PASSWORD_FILE TEN_PROGRAM_SIGNING_TIMESTAMP_URL TEN_PROGRAM_OSSLSIGNCODE)
    ten_program_bracket("${PLATFORM_SETTINGS}" platform)
    file(READ "${settings}" signing)
    file(WRITE "${settings}" "include(${platform})\n${signing}")
    maintainer_setting(maintainer)
    must("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" -C "${settings}"
         "${maintainer}" -DBUILD_TESTING=OFF)
    run_quiet(result "${CMAKE_COMMAND}" --build "${build}" --target ten-program-packages)
    set(${out} "${result}" PARENT_SCOPE)
endfunction()
set(TEN_PROGRAM_MAINTAINER "${signing_maintainer}")

set(release_folder ten-program-${VERSION}-win64)
set(zip "${build}/packages/${release_folder}.zip")

# A signed release.
package(result "${password_file}" "" "${OSSLSIGNCODE}")
if(NOT result MATCHES "^0: ")
    message(FATAL_ERROR "The signed package command failed:\n${result}")
endif()
file(ARCHIVE_EXTRACT INPUT "${zip}" DESTINATION "${WORK_DIR}/unzipped")
set(signed "${WORK_DIR}/unzipped/${release_folder}/ten-program.exe")

run_quiet(result "${OSSLSIGNCODE}" verify -in "${signed}" -CAfile "${secrets}/certificate.pem")
if(NOT result MATCHES "^0: ")
    fail("the signed program does not verify against its certificate:\n${result}")
endif()

# One byte of the code, which the signature covers, changed in a copy.
file(READ "${signed}" byte OFFSET 4096 LIMIT 1 HEX)
if(byte STREQUAL "00")
    set(changed "\\001")
else()
    set(changed "\\000")
endif()
file(COPY_FILE "${signed}" "${WORK_DIR}/tampered.exe")
must(sh -c "printf '${changed}' | dd of=\"$0\" bs=1 seek=4096 conv=notrunc status=none"
     "${WORK_DIR}/tampered.exe")
run_quiet(result "${OSSLSIGNCODE}" verify -in "${WORK_DIR}/tampered.exe"
                 -CAfile "${secrets}/certificate.pem")
if(result MATCHES "^0: ")
    fail("a copy of the signed program with byte 4096 changed still verifies")
endif()

must("${OSSLSIGNCODE}" remove-signature -in "${signed}" -out "${WORK_DIR}/unsigned.exe")
file(SHA256 "${WORK_DIR}/unsigned.exe" unsigned_sum)
file(SHA256 "${build}/ten-program.exe" built_sum)
if(NOT unsigned_sum STREQUAL built_sum)
    fail("without its signature the program is ${unsigned_sum}, not the ${built_sum} that was built")
endif()
file(READ "${build}/packages/ten-program-${VERSION}.manifest.json" manifest)
string(JSON last LENGTH "${manifest}" files)
math(EXPR last "${last} - 1")
set(listed "")
foreach(index RANGE ${last})
    string(JSON kind GET "${manifest}" files ${index} kind)
    if(kind STREQUAL "program")
        string(JSON name GET "${manifest}" files ${index} name)
        string(JSON sum GET "${manifest}" files ${index} sha256)
        list(APPEND listed "${sum}  ${name}")
    endif()
endforeach()
if(NOT listed STREQUAL "${built_sum}  ${release_folder}/ten-program.unsigned.exe")
    fail("the manifest does not give the unsigned program's ${built_sum}: \"${listed}\"")
endif()

# Called directly: a wrapper would split the emulator's command into words.
execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=${signed}" "-DEMULATOR=${EMULATOR}" -DNEWLINE=0d0a
            -P "${CMAKE_CURRENT_LIST_DIR}/check-output.cmake"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    fail("the signed program does not write its 41 bytes:\n${output}")
endif()

# grep reads the password from its file, so that not even this check puts
# it on a command line.
execute_process(COMMAND grep -rlF -f "${password_file}" "${WORK_DIR}" OUTPUT_VARIABLE holders)
string(REPLACE "${password_file}\n" "" holders "${holders}")
string(REPLACE "${secrets}/password\n" "" holders "${holders}")
if(NOT holders STREQUAL "")
    fail("the password's text is in files other than its own:\n${holders}")
endif()

# A password that does not open the certificate: a clear message, and no
# package, signed or not, anywhere.
foreach(refused IN ITEMS wrong-password empty-password)
    package(result "${odd}/${refused}" "" "${OSSLSIGNCODE}")
    # CMake folds long messages over lines, at any space, the path's too.
    string(REGEX REPLACE "[ \n]+" " " flat "${result}")
    string(REGEX REPLACE "[ \n]+" " " expected "the password in ${odd}/${refused} does not open it")
    string(FIND "${flat}" "${expected}" found)
    if(result MATCHES "^0: " OR found EQUAL -1)
        fail("${refused}: the package command did not fail with the clear message:\n${result}")
    endif()
    file(GLOB_RECURSE left "${build}/packages/*" "${build}/package-staging/*.zip" "${build}/package-staging/*/install/*.exe")
    if(left)
        fail("${refused}: left these behind: ${left}")
    endif()
endforeach()

# The settings, given to a stand-in for the tool that only records its
# arguments, one to a line: each arrives whole, as one argument.
set(recorder "${WORK_DIR}/record-arguments.sh")
file(WRITE "${recorder}" "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"${WORK_DIR}/arguments\"\nexit 1\n")
file(CHMOD "${recorder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(url IN ITEMS "http://timestamp.test.invalid/rfc3161"
                     "http://127.0.0.1:9/ts;-verbose" "http://timestamp.test.invalid/a b \"c\" 'd'")
    file(REMOVE "${WORK_DIR}/arguments")
    package(result "${password_file}" "${url}" "${recorder}")
    file(READ "${WORK_DIR}/arguments" arguments)
    foreach(argument IN ITEMS "-ts\n${url}" "-pkcs12\n${certificate}" "-readpass\n${password_file}")
        string(FIND "${arguments}" "\n${argument}\n" found)
        if(found EQUAL -1)
            string(REPLACE "\n" " " argument "${argument}")
            fail("time-stamp server ${url}: \"${argument}\" is not on the signing command line as given:\n${arguments}")
        endif()
    endforeach()
endforeach()

# The maintainer a signed release names: unset (the placeholder) or under
# a reserved name, the package command stops before it makes anything,
# naming the setting; any other goes on to the signing, here a stand-in
# that fails at once.
foreach(case IN ITEMS "refused|" "refused|A <a@example.com>" "refused|A <a@lists.example.net>"
                      "refused|A <a@EXAMPLE.ORG.>" "refused|A <a@host.test>" "refused|A <a@x.example>"
                      "refused|A <a@localhost>" "refused|A <a@box.localhost>" "refused|A <a@x.invalid>"
                      "signed|A <a@notexample.com>" "signed|A <a@example.com.pl>" "signed|A <a@testing.org>")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 expected)
    list(GET case 1 TEN_PROGRAM_MAINTAINER)
    file(REMOVE_RECURSE "${build}/packages" "${build}/package-staging")
    package(result "${password_file}" "" "${recorder}")
    string(REGEX REPLACE "[ \n]+" " " flat "${result}")
    string(FIND "${flat}" "TEN_PROGRAM_MAINTAINER is \"" refusal)
    file(GLOB made "${build}/packages/*" "${build}/package-staging")
    if(expected STREQUAL "refused" AND (result MATCHES "^0: " OR refusal EQUAL -1 OR made))
        fail("maintainer \"${TEN_PROGRAM_MAINTAINER}\": not refused before anything was made (${made}):\n${result}")
    elseif(expected STREQUAL "signed" AND NOT (refusal EQUAL -1 AND EXISTS "${WORK_DIR}/arguments"))
        fail("maintainer \"${TEN_PROGRAM_MAINTAINER}\": refused, or not signed:\n${result}")
    endif()
    file(REMOVE "${WORK_DIR}/arguments")
endforeach()

file(REMOVE_RECURSE "${secrets}")
if(failures)
    message(FATAL_ERROR "Signing:${failures}")
endif()
message(STATUS "Signing: verifies, tampering detected, signature removes to the built bytes, "
               "41 bytes under Wine, password in no other file, wrong and empty passwords refused, "
               "each setting passed on whole, a maintainer under a reserved name refused")
