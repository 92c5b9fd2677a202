# SPDX-License-Identifier: MIT
# ten_program_sign_checksums(FOLDER): signs FOLDER/SHA256SUMS with the
# publisher's OpenPGP key, when one is set, into FOLDER/SHA256SUMS.asc, a
# detached ASCII-armoured signature, and checks it with gpgv against the
# key's own certificate.  sqop signs, reading the key file itself and
# keeping the key in its own memory: no copy of the key is made, no agent
# is started, so nothing is left behind however the command ends, even
# killed; gpg only lists the key, to name what is wrong with it.  The
# password stays in its file, which sqop reads itself
# (--with-key-password).  A key that is set but cannot be used, or that is
# expired, revoked or one of several in its file, stops the package
# command with a message that names it.

# key_problem(KEY OUT FINGERPRINT): why KEY cannot sign, or nothing;
# FINGERPRINT gets its fingerprint.  As gpg lists the file in its
# machine-readable form (--with-colons), in a home of its own: --show-keys
# imports nothing, not even into that home, and with --no-autostart no
# agent starts.  The home's path is short, as gpg wants it for an agent's
# socket, or it fails for want of one.
function(key_problem key out fingerprint_out)
    set(${out} "" PARENT_SCOPE)
    set(${fingerprint_out} "" PARENT_SCOPE)
    execute_process(COMMAND mktemp -d /tmp/ten-program-gpg.XXXXXX
        OUTPUT_VARIABLE home OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        set(${out} "no home for gpg can be made in /tmp" PARENT_SCOPE)
        return()
    endif()
    execute_process(
        COMMAND env LC_ALL=C "${TEN_PROGRAM_GPG}" --homedir "${home}" --no-autostart --batch --no-tty
                --with-colons --show-keys -- "${key}"
        RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
    file(REMOVE_RECURSE "${home}")
    # Each primary key: whether it is secret, its validity, its expiry
    # and, on the line after, its fingerprint.
    string(REPLACE "\n" ";" lines "${listing}")
    set(secrets "")
    set(certificates 0)
    set(pending FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^sec:([^:]*):[^:]*:[^:]*:[^:]*:[^:]*:([^:]*):")
            set(state "${CMAKE_MATCH_1}")
            set(expiry "${CMAKE_MATCH_2}")
            set(pending TRUE)
        elseif(line MATCHES "^pub:")
            math(EXPR certificates "${certificates} + 1")
        elseif(pending AND line MATCHES "^fpr:+([0-9A-F]+):")
            list(APPEND secrets "${CMAKE_MATCH_1}")
            set(pending FALSE)
        endif()
    endforeach()
    # sqop signs with the first armoured block of a file only.
    file(STRINGS "${key}" blocks REGEX "^-----BEGIN PGP PRIVATE KEY BLOCK-----")
    list(LENGTH blocks block_count)
    list(LENGTH secrets secret_count)
    list(JOIN secrets ", " named)
    if(NOT status EQUAL 0 OR (secret_count EQUAL 0 AND certificates EQUAL 0))
        string(STRIP "${errors}" errors)
        set(${out} "gpg cannot read it as an OpenPGP key: ${errors}" PARENT_SCOPE)
    elseif(block_count GREATER 1 OR secret_count GREATER 1)
        string(CONCAT problem "it holds more than one secret key (${named}), and the one to sign "
                             "with is not clear: export that one alone")
        set(${out} "${problem}" PARENT_SCOPE)
    elseif(secret_count EQUAL 0)
        set(${out} "it holds no secret key, only a certificate" PARENT_SCOPE)
    else()
        set(${fingerprint_out} "${secrets}" PARENT_SCOPE)
        if(state STREQUAL "r")
            set(${out} "the key ${secrets} is revoked" PARENT_SCOPE)
        elseif(state STREQUAL "e")
            execute_process(COMMAND env LC_ALL=C date -u -d "@${expiry}" "+%Y-%m-%d %H:%M:%S UTC"
                OUTPUT_VARIABLE expiry OUTPUT_STRIP_TRAILING_WHITESPACE)
            set(${out} "the key ${secrets} expired on ${expiry}" PARENT_SCOPE)
        elseif(state MATCHES "^[idn]$")
            set(${out} "the key ${secrets} cannot be used (gpg marks it invalid or disabled)" PARENT_SCOPE)
        endif()
    endif()
endfunction()

function(ten_program_sign_checksums folder)
    set(key "${TEN_PROGRAM_OPENPGP_KEY}")
    set(password_file "${TEN_PROGRAM_OPENPGP_PASSWORD_FILE}")
    if(NOT key)
        message(STATUS "SHA256SUMS is not signed: no TEN_PROGRAM_OPENPGP_KEY is set")
        return()
    endif()
    find_program(TEN_PROGRAM_SQOP sqop)
    if(NOT TEN_PROGRAM_SQOP OR NOT TEN_PROGRAM_GPG OR NOT TEN_PROGRAM_GPGV)
        message(FATAL_ERROR "Cannot sign SHA256SUMS with ${key}: sqop, gpg and gpgv are needed "
                            "(tools/install-deps.sh installs them)")
    endif()
    foreach(file IN ITEMS "${key}" "${password_file}")
        if(file STREQUAL "")
            continue()
        endif()
        execute_process(COMMAND test -f "${file}" -a -r "${file}" RESULT_VARIABLE unreadable)
        if(NOT unreadable EQUAL 0)
            message(FATAL_ERROR "Cannot sign SHA256SUMS with ${key}: \"${file}\" is missing or unreadable")
        endif()
    endforeach()

    key_problem("${key}" problem fingerprint)
    set(signature "${folder}/SHA256SUMS.asc")
    if(NOT problem)
        set(password "")
        if(password_file)
            # Absolute, a path is never read as one of sqop's @ENV: or @FD:
            # forms.
            get_filename_component(password_file "${password_file}" ABSOLUTE)
            string(REPLACE ";" "\\;" escaped "${password_file}")
            set(password "--with-key-password=${escaped}")
        endif()
        execute_process(COMMAND "${TEN_PROGRAM_SQOP}" sign ${password} -- "${key}"
            INPUT_FILE "${folder}/SHA256SUMS" OUTPUT_FILE "${signature}"
            RESULT_VARIABLE status ERROR_VARIABLE output)
        if(status EQUAL 67)
            if(password_file)
                string(CONCAT problem "the password in ${password_file} does not open the key ${fingerprint} "
                                     "(if it is the key's password: Sequoia, which signs, cannot open some keys "
                                     "that gpg 2.4 exports with a password; make the key with sq, or export it "
                                     "from gpg without one, into a file only you can read)")
            else()
                string(CONCAT problem "the key ${fingerprint} needs a password, and no "
                                     "TEN_PROGRAM_OPENPGP_PASSWORD_FILE is set")
            endif()
        elseif(status EQUAL 79)
            set(problem "the key ${fingerprint} cannot make signatures (it has no signing key that is valid now)")
        elseif(output MATCHES "Invalid data type")
            string(CONCAT problem "sqop could not read the key ${fingerprint} (${status}: Invalid data type); "
                                 "if gpg made it, its Ed25519 secret may begin with a zero byte, which gpg writes "
                                 "shorter and the Sequoia of Debian 13 cannot read (a few of its keys in a thousand): "
                                 "make a signing key with sq, or another with gpg")
        elseif(NOT status EQUAL 0)
            set(problem "sqop could not sign with the key ${fingerprint} (${status}):\n${output}")
        else()
            # Checked as a user checks it: gpgv and the certificate alone.
            set(certificate "${folder}/../openpgp-certificate.gpg")
            execute_process(COMMAND "${TEN_PROGRAM_SQOP}" extract-cert --no-armor
                INPUT_FILE "${key}" OUTPUT_FILE "${certificate}")
            execute_process(
                COMMAND "${TEN_PROGRAM_GPGV}" --keyring "${certificate}" "${signature}" "${folder}/SHA256SUMS"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
            file(REMOVE "${certificate}")
            if(NOT status EQUAL 0)
                set(problem "gpgv does not accept the signature made with the key ${fingerprint}:\n${output}")
            endif()
        endif()
    endif()
    if(problem)
        file(REMOVE "${signature}")
        message(FATAL_ERROR "Cannot sign SHA256SUMS with ${key}: ${problem}")
    endif()
    message(STATUS "Signed SHA256SUMS with ${key}, key ${fingerprint}: SHA256SUMS.asc")
endfunction()
