# SPDX-License-Identifier: MIT
# ten_program_sign_checksums(FOLDER): signs FOLDER/SHA256SUMS with the
# publisher's OpenPGP key, when one is set, into FOLDER/SHA256SUMS.asc, a
# detached ASCII-armoured signature, and checks it with gpgv against the
# key's own certificate.  gpg works in a home of its own, made for this and
# removed after, so the key never enters anyone's keyring; the password
# stays in its file, which gpg reads itself (--passphrase-file).  A key that
# is set but cannot be used stops the package command.

function(ten_program_sign_checksums folder)
    set(key "${TEN_PROGRAM_OPENPGP_KEY}")
    set(password_file "${TEN_PROGRAM_OPENPGP_PASSWORD_FILE}")
    if(NOT key)
        message(STATUS "SHA256SUMS is not signed: no TEN_PROGRAM_OPENPGP_KEY is set")
        return()
    endif()
    if(NOT TEN_PROGRAM_GPG OR NOT TEN_PROGRAM_GPGV OR NOT TEN_PROGRAM_GPGCONF)
        message(FATAL_ERROR "Cannot sign SHA256SUMS with ${key}: gpg, gpgconf and gpgv are needed "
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

    # A short path of its own: gpg-agent's socket lives in it.
    execute_process(COMMAND mktemp -d /tmp/ten-program-gpg.XXXXXX
        OUTPUT_VARIABLE home OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Cannot make a home for gpg in /tmp")
    endif()
    set(gpg "${TEN_PROGRAM_GPG}" --homedir "${home}" --batch --no-tty)
    set(problem "")
    execute_process(COMMAND ${gpg} --import "${key}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    execute_process(COMMAND ${gpg} --with-colons --list-secret-keys OUTPUT_VARIABLE secret ERROR_QUIET)
    if(NOT status EQUAL 0 AND NOT secret MATCHES "(^|\n)sec:")
        set(problem "gpg cannot read it as an OpenPGP key:\n${output}")
    elseif(NOT secret MATCHES "(^|\n)sec:")
        set(problem "it holds no secret key, only a certificate")
    else()
        set(password "")
        if(password_file)
            # Escaped, a `;` in the path stays inside its one argument.
            string(REPLACE ";" "\\;" escaped "${password_file}")
            set(password --passphrase-file "${escaped}")
        endif()
        execute_process(
            COMMAND ${gpg} --pinentry-mode loopback ${password} --armor --detach-sign
                    --output "${folder}/SHA256SUMS.asc" "${folder}/SHA256SUMS"
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT status EQUAL 0)
            if(output MATCHES "Bad passphrase|No passphrase given|[Nn]o pinentry|batchmode - can.t get input")
                if(password_file)
                    set(problem "the password in ${password_file} does not open it")
                else()
                    set(problem "it needs a password, and no TEN_PROGRAM_OPENPGP_PASSWORD_FILE is set")
                endif()
            else()
                set(problem "gpg could not sign (${status}):\n${output}")
            endif()
        else()
            # Checked as a user checks it: gpgv and the certificate alone.
            execute_process(COMMAND ${gpg} --export --output "${home}/certificate.gpg")
            execute_process(
                COMMAND "${TEN_PROGRAM_GPGV}" --keyring "${home}/certificate.gpg"
                        "${folder}/SHA256SUMS.asc" "${folder}/SHA256SUMS"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(NOT status EQUAL 0)
                set(problem "gpgv does not accept the signature made with it:\n${output}")
            endif()
        endif()
    endif()
    execute_process(COMMAND "${TEN_PROGRAM_GPGCONF}" --homedir "${home}" --kill all OUTPUT_QUIET ERROR_QUIET)
    file(REMOVE_RECURSE "${home}")
    if(problem)
        file(REMOVE "${folder}/SHA256SUMS.asc")
        message(FATAL_ERROR "Cannot sign SHA256SUMS with ${key}: ${problem}")
    endif()
    message(STATUS "Signed SHA256SUMS with ${key}: SHA256SUMS.asc")
endfunction()
