# SPDX-License-Identifier: MIT
# The build's own rules, for a check written in another language to use
# rather than to copy: the one place each stays in.
#
#   cmake -DACTION=settings -DFILE=... "-DVARS=A;B" -DA=... -DB=... -P cmake-rules.cmake
#       FILE is an initial cache that sets each of VARS to its value, as
#       cmake/Settings.cmake writes one
cmake_minimum_required(VERSION 3.25)
if(ACTION STREQUAL "settings")
    include("${CMAKE_CURRENT_LIST_DIR}/../cmake/Settings.cmake")
    ten_program_write_settings("${FILE}" CACHE ${VARS})
else()
    message(FATAL_ERROR "ACTION is \"${ACTION}\", not settings")
endif()
