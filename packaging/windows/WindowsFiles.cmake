# SPDX-License-Identifier: MIT
# Run by cpack once it has staged the ZIP's files: the texts get the CR LF
# line ends of Windows, here and nowhere else, and the program its
# signature when the publisher has set a certificate.

include("${CPACK_TEN_PROGRAM_SETTINGS}")

file(GLOB_RECURSE texts "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.txt")
foreach(text IN LISTS texts)
    file(READ "${text}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${text}" "${content}")
endforeach()

if(TEN_PROGRAM_SIGNING_CERTIFICATE)
    include("${CMAKE_CURRENT_LIST_DIR}/SignWindowsProgram.cmake")
else()
    message(STATUS "ten-program.exe is not signed: no TEN_PROGRAM_SIGNING_CERTIFICATE is set")
endif()
