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

# The maintainer a check's signed release names: a signed release refuses
# the placeholder.
set(signing_maintainer "ten-program tests <tests@ten-program.org>")

# maintainer_setting(OUT): OUT gets the configure option that gives the
# build TEN_PROGRAM_MAINTAINER as the caller has it, or, when that is empty,
# that leaves it unset, the placeholder.
function(maintainer_setting out)
    if(TEN_PROGRAM_MAINTAINER STREQUAL "")
        set(${out} -UTEN_PROGRAM_MAINTAINER PARENT_SCOPE)
    else()
        set(${out} "-DTEN_PROGRAM_MAINTAINER=${TEN_PROGRAM_MAINTAINER}" PARENT_SCOPE)
    endif()
endfunction()
