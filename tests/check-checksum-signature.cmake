# SPDX-License-Identifier: MIT
# Signs a release's SHA256SUMS with throwaway OpenPGP keys, made here and
# never kept, and fails unless: gpgv and sqv verify SHA256SUMS.asc with the
# publisher's certificate, and neither does with another publisher's or
# once SHA256SUMS has changed; a key without a password signs without a
# password file; the password's text is in no file of the build but its
# own, and no keyring of the user's is made or touched; killed while it
# signs, the package command leaves no process and no copy of the key; and
# a key that cannot be used (missing, a certificate only, a wrong or empty
# password, a password needed and not given, expired, revoked, one of two
# in its file), or the placeholder maintainer, stops the package command
# with a message that names it, and leaves no release.  Unset, the command says in one line that SHA256SUMS
# is not signed.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DGPG=... -DGPGCONF=... -DGPGV=...
#         [-DSQV=...] -P check-checksum-signature.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/Settings.cmake")

include("${CMAKE_CURRENT_LIST_DIR}/CheckHelpers.cmake")

# verify(TOOL WHO SUMS OUT): OUT gets "status: output" of gpgv or sqv
# checking SHA256SUMS.asc against SUMS with WHO's certificate, in the form
# each tool reads.
set(verifiers gpgv)
if(SQV)
    list(APPEND verifiers sqv)
endif()
function(verify tool who sums out)
    if(tool STREQUAL "sqv")
        run_quiet(result "${SQV}" --keyring "${keys}/${who}-certificate.asc" "${signature}" "${sums}")
    else()
        run_quiet(result "${GPGV}" --keyring "${keys}/${who}-certificate.gpg" "${signature}" "${sums}")
    endif()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(keys "${WORK_DIR}/keys")
set(build "${WORK_DIR}/build")
set(home "${WORK_DIR}/home")
file(MAKE_DIRECTORY "${keys}" "${home}")

# The keys, made in a gpg home of their own with a short path (its agent's
# socket lives there), exported, and the home removed.
execute_process(COMMAND mktemp -d /tmp/ten-program-test-gpg.XXXXXX
    OUTPUT_VARIABLE gpg_home OUTPUT_STRIP_TRAILING_WHITESPACE)
set(gpg "${GPG}" --homedir "${gpg_home}" --batch --no-tty --pinentry-mode loopback)
string(RANDOM LENGTH 32 password)
file(WRITE "${keys}/password" "${password}\n")
file(WRITE "${keys}/wrong-password" "not-the-password\n")
file(WRITE "${keys}/empty-password" "")
file(WRITE "${keys}/no-password" "\n")
# The publisher's key, with a password, is made by the signing tool itself:
# Sequoia, which signs, cannot open every password-protected key that
# gpg 2.4 exports (Debian 13).  The others are gpg's, as most keys are.
find_program(sqop sqop REQUIRED)
execute_process(COMMAND "${sqop}" generate-key "--with-key-password=${keys}/password"
        "ten-program test publisher <publisher@ten-program.invalid>"
    OUTPUT_FILE "${keys}/publisher-key.asc" RESULT_VARIABLE status)
execute_process(COMMAND "${sqop}" extract-cert INPUT_FILE "${keys}/publisher-key.asc"
    OUTPUT_FILE "${keys}/publisher-certificate.asc" RESULT_VARIABLE armoured)
execute_process(COMMAND "${sqop}" extract-cert --no-armor INPUT_FILE "${keys}/publisher-key.asc"
    OUTPUT_FILE "${keys}/publisher-certificate.gpg" RESULT_VARIABLE binary)
if(NOT status EQUAL 0 OR NOT armoured EQUAL 0 OR NOT binary EQUAL 0)
    message(FATAL_ERROR "sqop could not make the publisher's key (${status}, ${armoured}, ${binary})")
endif()
# Of the Ed25519 keys gpg makes, a few in a thousand have a secret that begins
# with a zero byte, which gpg writes a byte shorter and the Sequoia of
# Debian 13 cannot read (the package command says so); the key that must
# sign here is made again until Sequoia reads it.
foreach(who IN ITEMS other unprotected)
    set(protection --passphrase-file "${keys}/password")
    if(who STREQUAL "unprotected")
        set(protection --passphrase "")
    endif()
    foreach(attempt RANGE 1 8)
        must(${gpg} ${protection} --quick-gen-key "ten-program test ${who} <${who}@ten-program.invalid>"
             ed25519 sign 1d)
        must(${gpg} ${protection} --armor --output "${keys}/${who}-key.asc"
             --export-secret-keys "${who}@ten-program.invalid")
        if(NOT who STREQUAL "unprotected")
            break()
        endif()
        execute_process(COMMAND "${sqop}" sign "${keys}/${who}-key.asc" INPUT_FILE "${keys}/password"
            OUTPUT_QUIET ERROR_VARIABLE unread)
        if(NOT unread MATCHES "Invalid data type")
            break()
        endif()
        execute_process(COMMAND ${gpg} --with-colons --list-keys "${who}@ten-program.invalid" OUTPUT_VARIABLE listing)
        string(REGEX MATCH "\nfpr:+([0-9A-F]+):" _ "${listing}")
        must(${gpg} --yes --delete-secret-and-public-key "${CMAKE_MATCH_1}")
    endforeach()
    must(${gpg} --armor --output "${keys}/${who}-certificate.asc" --export "${who}@ten-program.invalid")
    must(${gpg} --output "${keys}/${who}-certificate.gpg" --export "${who}@ten-program.invalid")
endforeach()
# An expired key, made ten days ago to last one; a revoked one; and a file
# of two keys.
string(TIMESTAMP now "%s" UTC)
math(EXPR born "${now} - 10 * 86400")
must(${gpg} --passphrase "" --faked-system-time "${born}!"
     --quick-gen-key "ten-program test expired <expired@ten-program.invalid>" ed25519 sign 1d)
must(${gpg} --passphrase "" --quick-gen-key "ten-program test revoked <revoked@ten-program.invalid>" ed25519 sign 1d)
execute_process(COMMAND ${gpg} --with-colons --list-keys revoked@ten-program.invalid OUTPUT_VARIABLE listing)
string(REGEX MATCH "\nfpr:+([0-9A-F]+):" _ "${listing}")
file(READ "${gpg_home}/openpgp-revocs.d/${CMAKE_MATCH_1}.rev" revocation)
string(REPLACE ":-----BEGIN" "-----BEGIN" revocation "${revocation}")
file(WRITE "${keys}/revocation.asc" "${revocation}")
must(${gpg} --import "${keys}/revocation.asc")
foreach(who IN ITEMS expired revoked)
    must(${gpg} --passphrase "" --armor --output "${keys}/${who}-key.asc" --export-secret-keys "${who}@ten-program.invalid")
endforeach()
must(${gpg} --passphrase "" --armor --output "${keys}/two-keys.asc"
     --export-secret-keys unprotected@ten-program.invalid revoked@ten-program.invalid)
# The name gpg gives a copy of the unprotected key's secret, wherever it
# keeps one.
execute_process(COMMAND ${gpg} --with-colons --with-keygrip --list-secret-keys unprotected@ten-program.invalid
    OUTPUT_VARIABLE listing)
string(REGEX MATCH "\ngrp:+([0-9A-F]+):" _ "${listing}")
set(keygrip "${CMAKE_MATCH_1}")
execute_process(COMMAND "${GPGCONF}" --homedir "${gpg_home}" --kill all)
file(REMOVE_RECURSE "${gpg_home}")

# package(OUT KEY PASSWORD_FILE): configures a build of the Linux program
# alone with that key and password file and the caller's
# TEN_PROGRAM_MAINTAINER, and runs the package command, as a user whose
# home holds nothing.
function(package out TEN_PROGRAM_OPENPGP_KEY TEN_PROGRAM_OPENPGP_PASSWORD_FILE)
    set(settings "${WORK_DIR}/openpgp-settings.cmake")
    ten_program_write_settings("${settings}" CACHE TEN_PROGRAM_OPENPGP_KEY TEN_PROGRAM_OPENPGP_PASSWORD_FILE)
    maintainer_setting(maintainer)
    must("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" -C "${settings}" "${maintainer}"
         -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTEN_PROGRAM_BUILD_CROSS=OFF)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "HOME=${home}" --unset=GNUPGHOME
                            "${CMAKE_COMMAND}" --build "${build}" --target ten-program-packages
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    set(${out} "${status}: ${output}" PARENT_SCOPE)
endfunction()
set(TEN_PROGRAM_MAINTAINER "${signing_maintainer}")

set(sums "${build}/packages/SHA256SUMS")
set(signature "${sums}.asc")

# Signed: with a password, and with a key that has none.
foreach(case IN ITEMS "publisher|password" "unprotected|")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 who)
    list(GET case 1 password_name)
    set(password_file "")
    if(password_name)
        set(password_file "${keys}/${password_name}")
    endif()
    package(result "${keys}/${who}-key.asc" "${password_file}")
    if(NOT result MATCHES "^0: .*Signed SHA256SUMS with")
        fail("${who}: the package command did not sign SHA256SUMS:\n${result}")
        continue()
    endif()
    file(READ "${signature}" armour LIMIT 40)
    if(NOT armour MATCHES "^-----BEGIN PGP SIGNATURE-----")
        fail("${who}: SHA256SUMS.asc is not an ASCII-armoured signature: ${armour}")
    endif()
    foreach(verifier IN LISTS verifiers)
        verify(${verifier} ${who} "${sums}" result)
        if(NOT result MATCHES "^0: ")
            fail("${who}: ${verifier} does not verify SHA256SUMS.asc with the publisher's certificate:\n${result}")
        endif()
    endforeach()
endforeach()

if(NOT EXISTS "${sums}")
    message(FATAL_ERROR "The signature of SHA256SUMS: no release was made to go on with:${failures}")
endif()

# What a user must see fail: another publisher's certificate, and a
# SHA256SUMS changed after it was signed.
file(COPY_FILE "${sums}" "${WORK_DIR}/SHA256SUMS.changed")
file(APPEND "${WORK_DIR}/SHA256SUMS.changed" "0000000000000000000000000000000000000000000000000000000000000000  extra\n")
foreach(verifier IN LISTS verifiers)
    verify(${verifier} other "${sums}" result)
    if(result MATCHES "^0: ")
        fail("${verifier} accepts SHA256SUMS.asc with another publisher's certificate")
    endif()
    verify(${verifier} unprotected "${WORK_DIR}/SHA256SUMS.changed" result)
    if(result MATCHES "^0: ")
        fail("${verifier} accepts SHA256SUMS.asc for a changed SHA256SUMS")
    endif()
endforeach()

# Killed with SIGKILL while sqop signs (fed SHA256SUMS slowly, so that it
# holds the key then), the package command leaves no process, no agent and
# no copy of the key, in /tmp or in the build.
set(slow "${WORK_DIR}/slow-signer")
file(WRITE "${slow}/sqop" "#!/bin/sh\n"
    "if [ \"$1\" = sign ]; then\n"
    "    { head -c 16; touch \"${WORK_DIR}/signing\"; sleep 120; cat; } | exec \"${sqop}\" \"$@\"\n"
    "fi\n"
    "exec \"${sqop}\" \"$@\"\n")
file(CHMOD "${slow}/sqop" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(STRINGS "${keys}/unprotected-key.asc" key_lines)
list(GET key_lines 2 key_line)
file(WRITE "${WORK_DIR}/key-line" "${key_line}\n")
# The package step runs the sqop that configure found.
must("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" "-DTEN_PROGRAM_SQOP=${slow}/sqop")
execute_process(
    COMMAND sh -c [[
        work=$1 build=$2 keygrip=$3
        touch "$work/started"
        setsid env "HOME=$work/home" "$4" --build "$build" \
            --target ten-program-packages >"$work/killed.log" 2>&1 &
        leader=$!
        tries=0
        while [ ! -e "$work/signing" ] && [ $tries -lt 600 ]; do sleep 0.5; tries=$((tries + 1)); done
        [ -e "$work/signing" ] || { echo "the package command never began to sign"; exit 1; }
        sleep 0.5
        env kill -s KILL -- "-$leader" || { echo "could not kill the package command's processes"; exit 1; }
        wait
        sleep 0.5
        # A zombie, dead and not yet reaped, holds nothing.
        left=$(ps -eo sess=,stat=,pid=,args= | awk -v s="$leader" '$1 == s && $2 !~ /^Z/')
        [ -z "$left" ] || { echo "processes outlive it: $left"; exit 1; }
        agents=$(ps -eo args= | grep '^gpg-agent' | grep -F "$build" || true)
        [ -z "$agents" ] || { echo "an agent outlives it: $agents"; exit 1; }
        copies=$(find /tmp "$build" -xdev -newer "$work/started" -type f \
            \( -name "$keygrip.key" -o -exec grep -qsF -f "$work/key-line" {} \; \) -print 2>/dev/null)
        [ -z "$copies" ] || { echo "a copy of the key outlives it: $copies"; exit 1; }
    ]] sh "${WORK_DIR}" "${build}" "${keygrip}" "${CMAKE_COMMAND}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    fail("killed while signing:\n${output}")
endif()
must("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" "-DTEN_PROGRAM_SQOP=${sqop}")

# Keys that cannot be used: a clear message, and no release at all.
set(refusals
    "missing|${keys}/no-such-key.asc|password|is missing or unreadable"
    "certificate|${keys}/publisher-certificate.asc|password|holds no secret key"
    "wrong password|${keys}/publisher-key.asc|wrong-password|the password in ${keys}/wrong-password does not open the key "
    "empty password|${keys}/publisher-key.asc|empty-password|the password in ${keys}/empty-password does not open the key "
    "no password file|${keys}/publisher-key.asc||needs a password, and no TEN_PROGRAM_OPENPGP_PASSWORD_FILE is set"
    "expired|${keys}/expired-key.asc||expired on "
    "revoked|${keys}/revoked-key.asc||is revoked"
    "two keys|${keys}/two-keys.asc||holds more than one secret key ("
    "the placeholder maintainer|${keys}/publisher-key.asc|password|TEN_PROGRAM_MAINTAINER is \"ten-program maintainers")
foreach(refusal IN LISTS refusals)
    string(REPLACE "|" ";" refusal "${refusal}")
    list(GET refusal 0 name)
    list(GET refusal 1 key)
    list(GET refusal 2 password_name)
    list(GET refusal 3 expected)
    set(password_file "")
    if(password_name)
        set(password_file "${keys}/${password_name}")
    endif()
    set(TEN_PROGRAM_MAINTAINER "${signing_maintainer}")
    if(name STREQUAL "the placeholder maintainer")
        set(TEN_PROGRAM_MAINTAINER "")
    endif()
    package(result "${key}" "${password_file}")
    string(REGEX REPLACE "[ \n]+" " " expected "${expected}")
    string(FIND "${result}" "${expected}" found)
    if(result MATCHES "^0: " OR found EQUAL -1)
        fail("${name}: the package command did not fail with \"${expected}\":\n${result}")
    endif()
    file(GLOB left "${build}/packages/*")
    if(left)
        fail("${name}: left a release behind: ${left}")
    endif()
endforeach()

package(result "" "")
if(NOT result MATCHES "^0: .*SHA256SUMS is not signed: no TEN_PROGRAM_OPENPGP_KEY is set"
   OR EXISTS "${signature}")
    fail("unset: the package command did not say that SHA256SUMS is not signed:\n${result}")
endif()

# grep reads the password from its file, so that not even this check puts
# it on a command line.
execute_process(COMMAND grep -rlF -f "${keys}/password" "${WORK_DIR}" OUTPUT_VARIABLE holders)
string(REPLACE "${keys}/password\n" "" holders "${holders}")
if(NOT holders STREQUAL "")
    fail("the password's text is in files other than its own:\n${holders}")
endif()
file(GLOB home_files "${home}/*" "${home}/.*")
if(home_files)
    fail("the package command left files in the user's home: ${home_files}")
endif()

if(failures)
    message(FATAL_ERROR "The signature of SHA256SUMS:${failures}")
endif()
list(JOIN verifiers " and " verifiers)
message(STATUS "SHA256SUMS.asc: verified by ${verifiers}, refused for another certificate and a "
               "changed SHA256SUMS, unusable keys refused, password in no other file")
