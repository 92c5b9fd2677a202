# SPDX-License-Identifier: MIT
# Prepares the tests' own Wine prefix and keeps one Wine server running for
# all of them (ACTION=start), then stops that server (ACTION=stop).
#
# A server started by a test would inherit that test's limits and streams;
# starting it here keeps every test's child a plain client.  Its output
# goes to a log, not to a pipe, because the server outlives this script.

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
# Wine reads paths in its locale's character set; the prefix's may not be ASCII.
set(ENV{LC_ALL} "C.UTF-8")
# No desktop menu entries, no offer to install Mono or Gecko.
set(ENV{WINEDLLOVERRIDES} "winemenubuilder.exe,mscoree,mshtml=d")
set(log "${PREFIX}.log")

if(ACTION STREQUAL "start")
    file(MAKE_DIRECTORY "${PREFIX}")
    # Status 2: a server from an earlier run is still there, which will do.
    execute_process(COMMAND "${WINESERVER}" --persistent=120
        OUTPUT_FILE "${log}.server" ERROR_FILE "${log}.server" RESULT_VARIABLE status)
    if(NOT status MATCHES "^[02]$")
        message(FATAL_ERROR "wineserver failed to start (${status}); see ${log}.server")
    endif()
    execute_process(COMMAND "${WINE}" wineboot --init
        OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "wineboot failed (${status}); see ${log}")
    endif()
    # wineboot copies every one of Wine's own DLLs and programs into the
    # prefix, some 650 MB; links to them do as well and take no room.
    if(WINE_DLLS)
        file(GLOB_RECURSE copies "${PREFIX}/drive_c/windows/*")
        foreach(copy IN LISTS copies)
            get_filename_component(name "${copy}" NAME)
            set(original "${WINE_DLLS}/${name}")
            if(NOT IS_SYMLINK "${copy}" AND EXISTS "${original}")
                file(SIZE "${copy}" copy_size)
                file(SIZE "${original}" original_size)
                if(copy_size EQUAL original_size)
                    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${copy}" "${original}"
                        RESULT_VARIABLE differs)
                    if(differs EQUAL 0)
                        file(CREATE_LINK "${original}" "${copy}" SYMBOLIC)
                    endif()
                endif()
            endif()
        endforeach()
    endif()
elseif(ACTION STREQUAL "stop")
    execute_process(COMMAND "${WINESERVER}" --kill
        OUTPUT_FILE "${log}.server" ERROR_FILE "${log}.server")
else()
    message(FATAL_ERROR "ACTION must be start or stop")
endif()
