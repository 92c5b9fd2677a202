# Read by cpack.  Archives and .deb files record each file's time; dating
# every file by the last commit (unless SOURCE_DATE_EPOCH is set already)
# makes the same commit give the same packages.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND git -C "${CPACK_TEN_PROGRAM_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    else()
        message(WARNING "No git history and no SOURCE_DATE_EPOCH: "
                        "the packages will carry today's file times")
    endif()
endif()
