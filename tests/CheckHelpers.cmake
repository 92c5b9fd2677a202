# SPDX-License-Identifier: MIT
# What the CMake-script checks share: a list of failures that the check
# reports at its end, and commands that must succeed.

set(failures "")
# fail(WHAT): WHAT did not hold; the check goes on, and fails at its end.
function(fail what)
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
endfunction()

# run_quiet(OUT COMMAND...): OUT gets "status: output".
function(run_quiet out)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    set(${out} "${status}: ${output}" PARENT_SCOPE)
endfunction()

# must(COMMAND...): stops the check, with the command's output, unless it succeeds.
function(must)
    run_quiet(result ${ARGN})
    if(NOT result MATCHES "^0: ")
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} failed:\n${result}")
    endif()
endfunction()
