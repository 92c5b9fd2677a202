# SPDX-License-Identifier: MIT
# Every program this build makes, each declared once.  The first is this
# build's own; the others are the same source built again beside it, each
# with a toolchain of its own (cmake/toolchains/), in a folder of its own
# under the build, where this system can also run them for the tests: the
# .exe under Wine, the arm64 program under qemu-user.  An arm64 system
# builds its own program natively and needs neither.
#
# Each program is a target, named in the global property
# TEN_PROGRAM_PLATFORMS, whose properties packaging, the tests, the
# reproducibility check and the .buildinfo read:
#   TEN_PROGRAM_ID            short name, in test and folder names: linux, windows, linux-arm64
#   TEN_PROGRAM_TEST_NAME     the behaviour suite's name for it: Linux, Windows, LinuxArm64
#   TEN_PROGRAM_BINARY        the program
#   TEN_PROGRAM_BUILD_DIR     its build, with its package-plan.json (cmake/Packaging.cmake)
#   TEN_PROGRAM_FORMAT        elf or pe: how its headers are read
#   TEN_PROGRAM_EMULATOR      what runs it here (empty: it runs itself), with
#   TEN_PROGRAM_EMULATOR_ENVIRONMENT  the variables that needs, as VAR=value
#   TEN_PROGRAM_RUNS_HERE     whether it can be run here, for the tests: it
#                             runs itself, or its emulator was found
#   TEN_PROGRAM_PACKAGE_FORMATS       its packages' formats: DEB (with -dbgsym), TGZ, ZIP
#   TEN_PROGRAM_SETTINGS      (another program's) the initial cache its build is
#                             configured with, for a build of that program alone
#
# Adding a program is one ten_program_add_platform() below and a toolchain
# file.  TEN_PROGRAM_BUILD_CROSS switches every other program off at once,
# and each has an option of its own.

include(ExternalProject)
include("${CMAKE_CURRENT_LIST_DIR}/Settings.cmake")

function(ten_program_register_platform target)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
        "ID;TEST_NAME;BINARY;BUILD_DIR;FORMAT;RUNS_HERE" "EMULATOR;EMULATOR_ENVIRONMENT;PACKAGE_FORMATS")
    set_target_properties(${target} PROPERTIES
        TEN_PROGRAM_ID "${arg_ID}"
        TEN_PROGRAM_TEST_NAME "${arg_TEST_NAME}"
        TEN_PROGRAM_BINARY "${arg_BINARY}"
        TEN_PROGRAM_BUILD_DIR "${arg_BUILD_DIR}"
        TEN_PROGRAM_FORMAT "${arg_FORMAT}"
        TEN_PROGRAM_EMULATOR "${arg_EMULATOR}"
        TEN_PROGRAM_EMULATOR_ENVIRONMENT "${arg_EMULATOR_ENVIRONMENT}"
        TEN_PROGRAM_PACKAGE_FORMATS "${arg_PACKAGE_FORMATS}"
        TEN_PROGRAM_RUNS_HERE "${arg_RUNS_HERE}")
    set_property(GLOBAL APPEND PROPERTY TEN_PROGRAM_PLATFORMS ${target})
endfunction()

# ten_program_add_platform(ID OPTION option TEST_NAME name TOOLCHAIN file
#     COMPILER names... PROGRAM file FORMAT elf|pe PACKAGE_FORMATS formats...
#     [EMULATOR names...] [EMULATOR_PATHS folders...] [EMULATOR_ENVIRONMENT VAR=value...])
#
# Builds the program for another platform in ID/ under this build, when
# TEN_PROGRAM_BUILD_CROSS and OPTION are on and one of the COMPILER names
# is found; EMULATOR names what runs it here.  The target is
# ten-program-ID.  Its build gets this build's settings that shape the
# bytes, whatever they hold (cmake/Settings.cmake); OPTION is one of them.
# The settings that shape the bytes (cmake/shaping-settings.txt): the
# build's own, and the start of each platform's option's name.  Read here
# without Python, which a plain configure does not need; the package step
# refuses a build whose reading is not the records' own
# (packaging/release.py).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/shaping-settings.txt" TEN_PROGRAM_SHAPING_NAMES REGEX "^[A-Z]")
set(TEN_PROGRAM_PLATFORM_OPTION_START "${TEN_PROGRAM_SHAPING_NAMES}")
list(FILTER TEN_PROGRAM_PLATFORM_OPTION_START INCLUDE REGEX "\\*$")
list(FILTER TEN_PROGRAM_SHAPING_NAMES EXCLUDE REGEX "\\*$")
string(REPLACE "*" "" TEN_PROGRAM_PLATFORM_OPTION_START "${TEN_PROGRAM_PLATFORM_OPTION_START}")

option(TEN_PROGRAM_BUILD_CROSS
    "Also build the programs of the other platforms, each when its compiler is installed" ON)
set_property(GLOBAL PROPERTY TEN_PROGRAM_SHAPING_OPTIONS TEN_PROGRAM_BUILD_CROSS)
function(ten_program_add_platform id)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OPTION;TEST_NAME;TOOLCHAIN;PROGRAM;FORMAT"
        "COMPILER;EMULATOR;EMULATOR_PATHS;EMULATOR_ENVIRONMENT;PACKAGE_FORMATS")
    string(FIND "${arg_OPTION}" "${TEN_PROGRAM_PLATFORM_OPTION_START}" at)
    if(NOT at EQUAL 0)
        message(FATAL_ERROR "The ${id} platform's option ${arg_OPTION} does not start with "
            "${TEN_PROGRAM_PLATFORM_OPTION_START}, as cmake/shaping-settings.txt has every platform's option "
            "start, so that a rebuild is given it")
    endif()
    option(${arg_OPTION} "Also build the ${arg_TEST_NAME} program, when its compiler is installed" ON)
    set_property(GLOBAL APPEND PROPERTY TEN_PROGRAM_SHAPING_OPTIONS ${arg_OPTION})
    if(NOT TEN_PROGRAM_BUILD_CROSS OR NOT ${arg_OPTION})
        return()
    endif()
    string(TOUPPER "${id}" name)
    string(MAKE_C_IDENTIFIER "${name}" name)
    find_program(TEN_PROGRAM_${name}_CXX NAMES ${arg_COMPILER} DOC "The C++ compiler for the ${arg_TEST_NAME} program")
    if(NOT TEN_PROGRAM_${name}_CXX)
        list(GET arg_COMPILER 0 compiler)
        ten_program_tool_missing("The ${arg_TEST_NAME} compiler (${compiler})"
            "building ten-program without its ${arg_TEST_NAME} program")
        return()
    endif()
    set(emulator "")
    set(runs_here TRUE)
    if(arg_EMULATOR)
        if(arg_EMULATOR_PATHS)
            find_program(TEN_PROGRAM_${name}_EMULATOR NAMES ${arg_EMULATOR} PATHS ${arg_EMULATOR_PATHS}
                NO_DEFAULT_PATH)
        endif()
        find_program(TEN_PROGRAM_${name}_EMULATOR NAMES ${arg_EMULATOR}
            DOC "What runs the ${arg_TEST_NAME} program here, for the tests")
        if(TEN_PROGRAM_${name}_EMULATOR)
            set(emulator "${TEN_PROGRAM_${name}_EMULATOR}")
        else()
            set(runs_here FALSE)
            if(BUILD_TESTING)
                list(GET arg_EMULATOR 0 wanted)
                ten_program_tool_missing("${wanted}" "the ${arg_TEST_NAME} program is built but not tested")
            endif()
        endif()
    endif()

    set(target ten-program-${id})
    set(folder "${CMAKE_BINARY_DIR}/${id}")
    set(program "${folder}/${arg_PROGRAM}")
    # What its build gets, whatever the values hold.
    set(CMAKE_TOOLCHAIN_FILE "${PROJECT_SOURCE_DIR}/${arg_TOOLCHAIN}")
    set(CMAKE_CXX_COMPILER "${TEN_PROGRAM_${name}_CXX}")
    set(CMAKE_CROSSCOMPILING_EMULATOR "")
    if(emulator)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND}" -E env ${arg_EMULATOR_ENVIRONMENT} "${emulator}")
    endif()
    set(TEN_PROGRAM_PACKAGE_FORMATS "${arg_PACKAGE_FORMATS}")
    set(TEN_PROGRAM_PLATFORM_ID "${id}")
    set(settings "${CMAKE_BINARY_DIR}/${id}-settings.cmake")
    # Every setting that shapes the bytes, as cmake/shaping-settings.txt
    # names them (CMAKE_CXX_COMPILER the platform's own, set above).
    ten_program_write_settings("${settings}" CACHE
        CMAKE_TOOLCHAIN_FILE ${TEN_PROGRAM_SHAPING_NAMES} BUILD_TESTING
        CMAKE_CROSSCOMPILING_EMULATOR TEN_PROGRAM_PACKAGE_FORMATS TEN_PROGRAM_PLATFORM_ID
        TEN_PROGRAM_REQUIRE_SHIPPED_PROPERTIES)
    ExternalProject_Add(${target}
        SOURCE_DIR "${PROJECT_SOURCE_DIR}"
        BINARY_DIR "${folder}"
        CMAKE_ARGS -C "${settings}"
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS "${program}")
    # A changed setting configures it again.
    ExternalProject_Add_StepDependencies(${target} configure "${settings}")
    ten_program_register_platform(${target} ID ${id} TEST_NAME ${arg_TEST_NAME}
        BINARY "${program}" BUILD_DIR "${folder}" FORMAT ${arg_FORMAT}
        EMULATOR ${emulator} EMULATOR_ENVIRONMENT ${arg_EMULATOR_ENVIRONMENT}
        PACKAGE_FORMATS ${arg_PACKAGE_FORMATS} RUNS_HERE ${runs_here})
    set_target_properties(${target} PROPERTIES TEN_PROGRAM_SETTINGS "${settings}")
    message(STATUS "${arg_TEST_NAME} program: ${program} with ${TEN_PROGRAM_${name}_CXX}")
endfunction()

# This build's own program.  A build made by ten_program_add_platform() is
# given its ID and package formats; one made on its own finds them.
if(WIN32)
    set(format pe)
    set(test_name Windows)
    set(formats ZIP)
else()
    set(format elf)
    set(test_name Linux)
    set(formats DEB TGZ)
endif()
if(NOT DEFINED TEN_PROGRAM_PLATFORM_ID)
    string(TOLOWER "${CMAKE_SYSTEM_NAME}" TEN_PROGRAM_PLATFORM_ID)
endif()
if(NOT DEFINED TEN_PROGRAM_PACKAGE_FORMATS)
    set(TEN_PROGRAM_PACKAGE_FORMATS ${formats})
endif()
ten_program_register_platform(ten-program ID ${TEN_PROGRAM_PLATFORM_ID} TEST_NAME ${test_name}
    BINARY "$<TARGET_FILE:ten-program>" BUILD_DIR "${PROJECT_BINARY_DIR}" FORMAT ${format}
    PACKAGE_FORMATS ${TEN_PROGRAM_PACKAGE_FORMATS} RUNS_HERE TRUE)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING
   AND CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")

# Wine turns the program's path into a Windows one in its own locale, so it
# runs in a UTF-8 one, in which a path outside ASCII opens; first in its
# environment, it is the one Wine reads when a test sets LC_ALL as well.
# Its prefix is the tests' own (tests/wine-prefix.cmake).
set(TEN_PROGRAM_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
ten_program_add_platform(windows
    OPTION TEN_PROGRAM_BUILD_WINDOWS
    TEST_NAME Windows
    TOOLCHAIN cmake/toolchains/mingw-w64-x86_64.cmake
    COMPILER x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++
    PROGRAM ten-program.exe
    FORMAT pe
    PACKAGE_FORMATS ZIP
    EMULATOR wine64 wine
    EMULATOR_PATHS /usr/lib/wine
    EMULATOR_ENVIRONMENT LC_ALL=C.UTF-8 "WINEPREFIX=${TEN_PROGRAM_WINE_PREFIX}" WINEDEBUG=-all)

ten_program_add_platform(linux-arm64
    OPTION TEN_PROGRAM_BUILD_ARM64
    TEST_NAME LinuxArm64
    TOOLCHAIN cmake/toolchains/aarch64-linux-gnu.cmake
    COMPILER aarch64-linux-gnu-g++
    PROGRAM ten-program
    FORMAT elf
    PACKAGE_FORMATS DEB TGZ
    EMULATOR qemu-aarch64-static qemu-aarch64)

endif()

# The settings that shape the bytes, with their values, for a rebuild that
# must give the same ones (`cmake -C FILE`, as the reproducibility check
# does): those cmake/shaping-settings.txt names, and the option of each
# platform declared above.
get_property(platform_options GLOBAL PROPERTY TEN_PROGRAM_SHAPING_OPTIONS)
set(TEN_PROGRAM_SHAPING_SETTINGS "${PROJECT_BINARY_DIR}/shaping-settings.cmake")
ten_program_write_settings("${TEN_PROGRAM_SHAPING_SETTINGS}" CACHE ${TEN_PROGRAM_SHAPING_NAMES} ${platform_options})
