# SPDX-License-Identifier: MIT
# Run by cpack once it has staged the .deb's files: adds the files that
# Debian's policy asks of a package, and compresses its documentation as
# Debian does, with gzip -9n so that no name or time goes into the bytes.

set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staged}/${TEN_PROGRAM_DOCDIR}")
if(NOT EXISTS "${doc}/README.md")
    message(FATAL_ERROR "No documentation staged in ${doc}")
endif()

function(compress source target)
    execute_process(COMMAND "${TEN_PROGRAM_GZIP}" -9n -c "${source}"
        OUTPUT_FILE "${target}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${source}")
    endif()
endfunction()

set(debian "${TEN_PROGRAM_SOURCE_DIR}/packaging/debian")
file(COPY_FILE "${debian}/copyright" "${doc}/copyright")
execute_process(
    COMMAND "${TEN_PROGRAM_AWK}" -v "maintainer=${TEN_PROGRAM_MAINTAINER}" -f "${debian}/changelog.awk"
            "${TEN_PROGRAM_SOURCE_DIR}/CHANGELOG.md"
    OUTPUT_FILE "${doc}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "awk could not turn CHANGELOG.md into a Debian changelog")
endif()
compress("${doc}/changelog" "${doc}/changelog.gz")
compress("${doc}/THIRD-PARTY-NOTICES.txt" "${doc}/THIRD-PARTY-NOTICES.txt.gz")
# Debian compresses documentation over 4 KiB.
file(SIZE "${doc}/README.md" readme_size)
if(readme_size GREATER 4096)
    compress("${doc}/README.md" "${doc}/README.md.gz")
    file(REMOVE "${doc}/README.md")
endif()
# The copyright file holds the licence, as Debian wants it.
file(REMOVE "${doc}/changelog" "${doc}/THIRD-PARTY-NOTICES.txt" "${doc}/LICENSE")
file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
file(COPY_FILE "${debian}/lintian-overrides" "${staged}/share/lintian/overrides/ten-program")
