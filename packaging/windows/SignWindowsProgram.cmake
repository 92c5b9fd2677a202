# SPDX-License-Identifier: MIT
# Included by WindowsFiles.cmake once cpack has staged the ZIP's files:
# signs the staged ten-program.exe with the publisher's certificate (Authenticode, SHA-256,
# the program's name and version as its description, and a time stamp when
# a server is set).  A certificate that cannot be used stops the package:
# a release is never shipped unsigned when a signature was asked for.

set(certificate "${TEN_PROGRAM_SIGNING_CERTIFICATE}")
set(password_file "${TEN_PROGRAM_SIGNING_PASSWORD_FILE}")

function(refuse why)
    message(FATAL_ERROR "Cannot sign ten-program.exe with ${certificate}: ${why}")
endfunction()

if(NOT TEN_PROGRAM_OSSLSIGNCODE)
    refuse("osslsigncode is not installed (tools/install-deps.sh installs it)")
endif()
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

file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
if(NOT programs)
    message(FATAL_ERROR "No .exe staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY} to sign")
endif()
foreach(program IN LISTS programs)
    set(signed "${program}.signed")
    file(REMOVE "${signed}")
    execute_process(
        COMMAND "${TEN_PROGRAM_OSSLSIGNCODE}" sign
                -pkcs12 "${certificate}" -readpass "${password_file}"
                -h sha256 -n "${TEN_PROGRAM_SIGNING_DESCRIPTION}" ${timestamp}
                -in "${program}" -out "${signed}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        file(REMOVE "${signed}")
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
    file(RENAME "${signed}" "${program}")
    message(STATUS "Signed ${program} with ${certificate}")
endforeach()
