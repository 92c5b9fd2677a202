# SPDX-License-Identifier: MIT
# A plain configure needs nothing but a compiler and CMake: a test whose
# tool is missing is left out, with one line that says so.  The developers'
# presets turn TEN_PROGRAM_REQUIRE_TEST_TOOLS on, so that there a missing
# tool stops the configure instead of quietly thinning the suite.

option(TEN_PROGRAM_REQUIRE_TEST_TOOLS
    "Stop configuring when a tool the tests need is missing, instead of leaving those tests out" OFF)

# ten_program_tool_missing(TOOL CONSEQUENCE): TOOL was not found, which
# means CONSEQUENCE.
function(ten_program_tool_missing tool consequence)
    if(TEN_PROGRAM_REQUIRE_TEST_TOOLS)
        message(FATAL_ERROR "${tool} not found, and TEN_PROGRAM_REQUIRE_TEST_TOOLS is on: "
                            "install it (tests/install-deps.sh does), or configure without the "
                            "preset to leave out what needs it (${consequence})")
    endif()
    message(STATUS "${tool} not found: ${consequence}")
endfunction()
