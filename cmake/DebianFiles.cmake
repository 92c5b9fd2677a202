# SPDX-License-Identifier: MIT
# Run at install time, while cpack stages the .deb (and only then): adds the
# files that Debian's policy asks of a package, and compresses its
# documentation as Debian does, with gzip -9n so that no name or time goes
# into the bytes.

if(NOT TEN_PROGRAM_DEBIAN_PACKAGE)
    return()
endif()

# file(INSTALL) adds DESTDIR itself; other commands need it spelled out.
set(doc "${CMAKE_INSTALL_PREFIX}/${TEN_PROGRAM_DOCDIR}")
set(staged_doc "$ENV{DESTDIR}${doc}")

function(compress source target)
    execute_process(COMMAND "${TEN_PROGRAM_GZIP}" -9n -c "${source}"
        OUTPUT_FILE "${target}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${source}")
    endif()
endfunction()

file(INSTALL "${TEN_PROGRAM_SOURCE_DIR}/packaging/copyright" DESTINATION "${doc}")
execute_process(
    COMMAND awk -v "maintainer=${TEN_PROGRAM_MAINTAINER}"
            -f "${TEN_PROGRAM_SOURCE_DIR}/packaging/debian-changelog.awk"
            "${TEN_PROGRAM_SOURCE_DIR}/CHANGELOG.md"
    OUTPUT_FILE "${staged_doc}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "awk could not turn CHANGELOG.md into a Debian changelog")
endif()
compress("${staged_doc}/changelog" "${staged_doc}/changelog.gz")
compress("${staged_doc}/THIRD-PARTY-NOTICES.txt" "${staged_doc}/THIRD-PARTY-NOTICES.txt.gz")
# Debian compresses documentation over 4 KiB.
file(SIZE "${staged_doc}/README.md" readme_size)
if(readme_size GREATER 4096)
    compress("${staged_doc}/README.md" "${staged_doc}/README.md.gz")
    file(REMOVE "${staged_doc}/README.md")
endif()
# The copyright file holds the licence, as Debian wants it.
file(REMOVE "${staged_doc}/changelog" "${staged_doc}/THIRD-PARTY-NOTICES.txt" "${staged_doc}/LICENSE")
file(INSTALL "${TEN_PROGRAM_SOURCE_DIR}/packaging/lintian-overrides"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/share/lintian/overrides"
    RENAME ten-program)
