# SPDX-License-Identifier: MIT
# Prepares the tests' own Wine prefix and keeps one Wine server running for
# all of them (ACTION=start), then stops that server (ACTION=stop).
#
# A server started by a test would inherit that test's limits and streams;
# starting it here keeps every test's child a plain client.  Its output
# goes to a log, not to a pipe, because the server outlives this script.

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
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
elseif(ACTION STREQUAL "stop")
    execute_process(COMMAND "${WINESERVER}" --kill
        OUTPUT_FILE "${log}.server" ERROR_FILE "${log}.server")
else()
    message(FATAL_ERROR "ACTION must be start or stop")
endif()
