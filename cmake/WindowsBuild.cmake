# SPDX-License-Identifier: MIT
# The same source built again for 64-bit Windows with MinGW-w64, in
# windows/, and run under Wine for the tests (cmake/CrossBuild.cmake).  The
# target ten-program-windows has the properties of every cross build, and
# TEN_PROGRAM_WINE_PREFIX, the Wine prefix its emulator uses.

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
    # A UTF-8 locale, in which Wine can open a program whose path is not ASCII.
    set(emulator "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 "WINEPREFIX=${wine_prefix}" WINEDEBUG=-all
        "${TEN_PROGRAM_WINE}")
elseif(BUILD_TESTING)
    ten_program_tool_missing("Wine (wine64)" "ten-program.exe is built but not tested")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/CrossBuild.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Signing.cmake")

ten_program_add_cross_build(ten-program-windows
    FOLDER windows
    TOOLCHAIN "${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
    COMPILER "${TEN_PROGRAM_MINGW_CXX}"
    PROGRAM ten-program.exe
    EMULATOR ${emulator}
    SETTINGS TEN_PROGRAM_SIGNING_CERTIFICATE TEN_PROGRAM_SIGNING_PASSWORD_FILE
             TEN_PROGRAM_SIGNING_TIMESTAMP_URL TEN_PROGRAM_OSSLSIGNCODE)
set_target_properties(ten-program-windows PROPERTIES TEN_PROGRAM_WINE_PREFIX "${wine_prefix}")

get_target_property(exe ten-program-windows TEN_PROGRAM_BINARY)
message(STATUS "Windows build: ${exe} with ${TEN_PROGRAM_MINGW_CXX}")
