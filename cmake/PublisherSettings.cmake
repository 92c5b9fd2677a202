# SPDX-License-Identifier: MIT
# What whoever publishes the packages sets: the maintainer they name, the
# Authenticode signing of ten-program.exe and the OpenPGP signature of
# SHA256SUMS.  Only paths are kept for the signatures: each password stays
# in its file, which the signing tool reads itself (osslsigncode -readpass,
# sqop --with-key-password), so it never stands on a command line, in the
# cache or in a generated file.

# ten_program_path_setting(NAME TYPE DOC): the cache entry NAME, a FILEPATH
# or PATH, empty unless set.  One given on the command line without a type
# (-DTEN_PROGRAM_OPENPGP_KEY=/k d;x/key.asc) is one path, whatever it
# holds: CMake would cut it at each `;` once it is declared a path.  It is
# made absolute as CMake would make it, from the folder cmake runs in.
function(ten_program_path_setting name type doc)
    get_property(given_type CACHE "${name}" PROPERTY TYPE)
    if(given_type STREQUAL "UNINITIALIZED")
        get_property(value CACHE "${name}" PROPERTY VALUE)
        if(NOT value STREQUAL "")
            execute_process(COMMAND pwd OUTPUT_VARIABLE cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
            cmake_path(ABSOLUTE_PATH value BASE_DIRECTORY "${cwd}" NORMALIZE)
        endif()
        set_property(CACHE "${name}" PROPERTY VALUE "${value}")
        set_property(CACHE "${name}" PROPERTY TYPE ${type})
        set_property(CACHE "${name}" PROPERTY HELPSTRING "${doc}")
    endif()
    set(${name} "" CACHE ${type} "${doc}")
endfunction()

set(TEN_PROGRAM_MAINTAINER "ten-program maintainers <maintainers@ten-program.invalid>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")
set(TEN_PROGRAM_RELEASE_URL "" CACHE STRING
    "The address (https://...) of the folder the release's files are published in, for the SBOM; empty: the files are named beside it")
ten_program_path_setting(TEN_PROGRAM_SIGNING_CERTIFICATE FILEPATH
    "PKCS#12 file (.p12 or .pfx) to sign ten-program.exe with; empty for an unsigned release")
ten_program_path_setting(TEN_PROGRAM_SIGNING_PASSWORD_FILE FILEPATH
    "File that holds the password of TEN_PROGRAM_SIGNING_CERTIFICATE")
set(TEN_PROGRAM_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signature; empty for none")
ten_program_path_setting(TEN_PROGRAM_SIGNED_RELEASE PATH
    "A signed release's folder, for a rebuild of it: its programs' signatures are attached to the programs built, instead of signing them")
ten_program_path_setting(TEN_PROGRAM_OPENPGP_KEY FILEPATH
    "OpenPGP secret key file to sign SHA256SUMS with; empty for unsigned checksums")
ten_program_path_setting(TEN_PROGRAM_OPENPGP_PASSWORD_FILE FILEPATH
    "File that holds the password of TEN_PROGRAM_OPENPGP_KEY; empty for a key without one")
find_program(TEN_PROGRAM_SQOP sqop DOC "sqop, to sign SHA256SUMS")
find_program(TEN_PROGRAM_GPG gpg DOC "gpg, to name what is wrong with the key that signs SHA256SUMS")
find_program(TEN_PROGRAM_GPGV gpgv DOC "gpgv, to check the signature of SHA256SUMS")
