# SPDX-License-Identifier: MIT
# The Authenticode signature of the Windows program, made once, when the
# build that makes the packages is configured for it, with osslsigncode:
#   ten_program_sign_windows_program(UNSIGNED PROGRAM) signs UNSIGNED into PROGRAM with the
#     publisher's certificate (SHA-256, the program's name and version as its
#     description, and a time stamp when a server is set).  A certificate
#     that cannot be used stops the package command: a release is never
#     shipped unsigned when a signature was asked for.
#   ten_program_attach_signature(UNSIGNED PROGRAM SIGNATURE) gives UNSIGNED
#     the signature SIGNATURE (as osslsigncode extract-signature takes it
#     from a signed program), in PROGRAM, as a rebuild of a signed release
#     does: it has no certificate, and a program built to the same bytes
#     then signs to the same bytes.

function(ten_program_sign_windows_program unsigned program)
    set(certificate "${TEN_PROGRAM_SIGNING_CERTIFICATE}")
    set(password_file "${TEN_PROGRAM_SIGNING_PASSWORD_FILE}")
    macro(refuse why)
        message(FATAL_ERROR "Cannot sign ten-program.exe with ${certificate}: ${why}")
    endmacro()
    # Their contents are the signing tool's to read; only whether it can is
    # asked here.
    foreach(file IN ITEMS "${certificate}" "${password_file}")
        execute_process(COMMAND test -f "${file}" -a -r "${file}" RESULT_VARIABLE unreadable)
        if(file STREQUAL "" OR NOT unreadable EQUAL 0)
            if(file STREQUAL password_file)
                refuse("its password file \"${file}\" (TEN_PROGRAM_SIGNING_PASSWORD_FILE) is missing or unreadable")
            endif()
            refuse("the file is missing or unreadable")
        endif()
    endforeach()
    set(timestamp "")
    if(TEN_PROGRAM_SIGNING_TIMESTAMP_URL)
        # Escaped, a `;` in the address stays inside its one argument.
        string(REPLACE ";" "\\;" url "${TEN_PROGRAM_SIGNING_TIMESTAMP_URL}")
        set(timestamp -ts "${url}")
    endif()
    execute_process(
        COMMAND env LC_ALL=C "${TEN_PROGRAM_OSSLSIGNCODE}" sign
                -pkcs12 "${certificate}" -readpass "${password_file}"
                -h sha256 -n "${TEN_PROGRAM_PACKAGE_NAME} ${TEN_PROGRAM_PACKAGE_VERSION}" ${timestamp}
                -in "${unsigned}" -out "${program}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        file(REMOVE "${program}")
        string(STRIP "${output}" output)
        # osslsigncode reads nothing from an empty password file, and says
        # only that; to the publisher it is a password that does not open the
        # certificate, like any other.
        if(output MATCHES "Wrong password|mac verify failure|Failed to read password from file")
            refuse("the password in ${password_file} does not open it")
        elseif(output MATCHES "Failed to extract PKCS#12|Failed to parse PKCS#12")
            refuse("it is not a PKCS#12 (.p12 or .pfx) file that osslsigncode can read:\n${output}")
        endif()
        refuse("osslsigncode failed (${status}):\n${output}")
    endif()
    message(STATUS "Signed ten-program.exe with ${certificate}")
endfunction()

function(ten_program_attach_signature unsigned program signature)
    # osslsigncode checks the chain as it attaches, and writes nothing
    # without a file of trusted authorities, which a bare system lacks.  It
    # is given none, so that it fails that check the same everywhere, yet
    # writes the program, which is judged below by what it holds: its
    # signature, and its bytes without it.
    execute_process(
        COMMAND env LC_ALL=C "${TEN_PROGRAM_OSSLSIGNCODE}" attach-signature -sigin "${signature}"
                -CAfile /dev/null -TSA-CAfile /dev/null -in "${unsigned}" -out "${program}"
        OUTPUT_QUIET ERROR_QUIET)
    if(NOT EXISTS "${program}")
        message(FATAL_ERROR "osslsigncode could not attach the signature ${signature}")
    endif()
    # Beside the program, not the signature, whose folder may be read-only.
    set(attached "${unsigned}.attached-signature")
    run_or_stop(env LC_ALL=C "${TEN_PROGRAM_OSSLSIGNCODE}" extract-signature -in "${program}" -out "${attached}")
    file(SHA256 "${signature}" wanted)
    file(SHA256 "${attached}" got)
    file(REMOVE "${attached}")
    if(NOT wanted STREQUAL got)
        message(FATAL_ERROR "ten-program.exe does not carry the signature ${signature}")
    endif()
    message(STATUS "ten-program.exe carries the signature ${signature}")
endfunction()
