# SPDX-License-Identifier: MIT
# Builds the same source a second time, for 64-bit Windows, inside this
# build: one configure gives both programs, and the tests run against both.
# What others need of it are properties of the target ten-program-windows:
#   TEN_PROGRAM_EXE         the .exe
#   TEN_PROGRAM_BUILD_DIR   the sub-build's folder, with its own CTest tests
#   TEN_PROGRAM_EMULATOR    the command that runs the .exe (Wine), or empty
#   TEN_PROGRAM_WINE_PREFIX the Wine prefix that command uses

find_program(TEN_PROGRAM_MINGW_CXX
    NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++
    DOC "MinGW-w64 C++ compiler for the Windows build")

if(NOT TEN_PROGRAM_MINGW_CXX)
    ten_program_tool_missing("MinGW-w64 (x86_64-w64-mingw32-g++-posix)"
        "building ten-program for this system only, without ten-program.exe")
    return()
endif()

# Wine runs the .exe for the tests, here and in the sub-build's own tests,
# with a prefix of their own.
find_program(TEN_PROGRAM_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TEN_PROGRAM_WINE NAMES wine64 wine)
find_program(TEN_PROGRAM_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TEN_PROGRAM_WINESERVER NAMES wineserver)
# Where Wine keeps its own 64-bit DLLs, so that the prefix can link to them.
find_path(TEN_PROGRAM_WINE_DLLS kernel32.dll
    PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib64/wine/x86_64-windows
          /usr/lib/wine/x86_64-windows /opt/wine-stable/lib/wine/x86_64-windows
    NO_DEFAULT_PATH)
set(wine_prefix "${CMAKE_BINARY_DIR}/wine-prefix")
set(emulator "")
if(TEN_PROGRAM_WINE AND TEN_PROGRAM_WINESERVER)
    set(emulator "${CMAKE_COMMAND}" -E env "WINEPREFIX=${wine_prefix}" WINEDEBUG=-all "${TEN_PROGRAM_WINE}")
elseif(BUILD_TESTING)
    ten_program_tool_missing("Wine (wine64)" "ten-program.exe is built but not tested")
endif()

include(ExternalProject)
include("${CMAKE_CURRENT_LIST_DIR}/Signing.cmake")

set(windows_dir "${CMAKE_BINARY_DIR}/windows")
set(exe "${windows_dir}/ten-program.exe")

ExternalProject_Add(ten-program-windows
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${windows_dir}"
    CMAKE_ARGS
        "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
        "-DCMAKE_CXX_COMPILER=${TEN_PROGRAM_MINGW_CXX}"
        "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
        "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
        "-DBUILD_TESTING=${BUILD_TESTING}"
    CMAKE_CACHE_ARGS
        "-DCMAKE_CROSSCOMPILING_EMULATOR:STRING=${emulator}"
        "-DTEN_PROGRAM_SIGNING_CERTIFICATE:FILEPATH=${TEN_PROGRAM_SIGNING_CERTIFICATE}"
        "-DTEN_PROGRAM_SIGNING_PASSWORD_FILE:FILEPATH=${TEN_PROGRAM_SIGNING_PASSWORD_FILE}"
        "-DTEN_PROGRAM_SIGNING_TIMESTAMP_URL:STRING=${TEN_PROGRAM_SIGNING_TIMESTAMP_URL}"
        "-DTEN_PROGRAM_OSSLSIGNCODE:FILEPATH=${TEN_PROGRAM_OSSLSIGNCODE}"
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${exe}")
set_target_properties(ten-program-windows PROPERTIES
    TEN_PROGRAM_EXE "${exe}"
    TEN_PROGRAM_BUILD_DIR "${windows_dir}"
    TEN_PROGRAM_EMULATOR "${emulator}"
    TEN_PROGRAM_WINE_PREFIX "${wine_prefix}")

message(STATUS "Windows build: ${exe} with ${TEN_PROGRAM_MINGW_CXX}")
