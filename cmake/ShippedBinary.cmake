# SPDX-License-Identifier: MIT
# How ten-program is linked when it is built as a product rather than as a
# part of someone else's build: a fast start, the protections its platform
# expects, and the same bytes from the same source wherever it is built.
# What others need of it are properties of the target ten-program:
#   TEN_PROGRAM_STARTUP_ORDER      the start-up order its link applies, or empty
#   TEN_PROGRAM_NO_STARTUP_ORDER   why it applies none, or empty
#   TEN_PROGRAM_TOOLCHAIN          the toolchain an order is recorded for
#   TEN_PROGRAM_STARTUP_ORDER_FILE where an order for this toolchain is kept
#   TEN_PROGRAM_STATIC_PIE         whether it is linked as a static PIE (Linux)
#   TEN_PROGRAM_PACKED_RELOCATIONS whether its relative relocations are packed
#   TEN_PROGRAM_HARDENING_FLAGS    the hardening flags its own code is compiled with
#   TEN_PROGRAM_FORTIFIED          whether its calls go through glibc's checked functions
#   TEN_PROGRAM_FEATURE_NOTE       the protection its GNU property note names, or empty
#   TEN_PROGRAM_PROPERTIES_FILE    the same, for a check of the program built

# The dependencies of a link are CMake's to list, not the linker's: GNU
# ld's dependency file (which CMake 3.27 and later ask for) leaves the
# spaces in a path unescaped, so that in a source or build folder whose path
# has one, ninja reads missing files and links every program again on every
# build, the tests' own builds included.
set(CMAKE_LINK_DEPENDS_USE_LINKER OFF)

# Link-time optimisation compiles the program anew inside the link, into
# temporary objects of the compiler's: the start-up order names sections
# of the objects built here, and the notices the files a link takes in,
# so neither would hold for what it links.
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION OR "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "(^| )-flto")
    message(FATAL_ERROR "ten-program is not built with link-time optimisation "
        "(CMAKE_INTERPROCEDURAL_OPTIMIZATION, or -flto in CMAKE_CXX_FLAGS or CMAKE_EXE_LINKER_FLAGS): "
        "its start-up order and its notices name what it is linked from, which that replaces")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/Settings.cmake")
include(CheckLinkerFlag)
include(CheckCXXSourceCompiles)
include(CheckCXXCompilerFlag)

# ten_program_glibc_version(VARIABLE): the version of the GNU C Library the
# compiler builds against, as its headers declare it ("2.36"), or empty.
function(ten_program_glibc_version variable)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -E -dM -include features.h -x c++ /dev/null
        OUTPUT_VARIABLE macros ERROR_QUIET)
    set(version "")
    if(macros MATCHES "#define __GLIBC__ ([0-9]+)")
        set(major "${CMAKE_MATCH_1}")
        if(macros MATCHES "#define __GLIBC_MINOR__ ([0-9]+)")
            set(version "${major}.${CMAKE_MATCH_1}")
        endif()
    endif()
    set(${variable} "${version}" PARENT_SCOPE)
endfunction()

# ten_program_describe_toolchain(VARIABLE): what decides the code a start
# runs and how its input sections are named, in one line: architecture,
# compiler and version, C library version, linker and version, and the
# build type, whose optimisation decides what is inlined.
function(ten_program_describe_toolchain variable)
    ten_program_glibc_version(glibc)
    if(glibc STREQUAL "")
        set(libc "no glibc")
    else()
        set(libc "glibc ${glibc}")
    endif()
    execute_process(COMMAND ${TEN_PROGRAM_IN_C_LOCALE} "${CMAKE_CXX_COMPILER}" -Wl,--version
        OUTPUT_VARIABLE linker ERROR_QUIET)
    string(REGEX REPLACE "\n.*" "" linker "${linker}")
    if(linker MATCHES "^GNU ld .* ([0-9][0-9.]*)$")
        set(linker "GNU ld ${CMAKE_MATCH_1}")
    elseif(linker STREQUAL "")
        set(linker "unknown linker")
    endif()
    set(${variable}
        "${CMAKE_SYSTEM_PROCESSOR}, ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${libc}, ${linker}, ${CMAKE_BUILD_TYPE} build"
        PARENT_SCOPE)
endfunction()

# Tools whose output the build reads (the link map, readelf) are run in
# the C locale: GNU binutils translate their headings, LANG=fr_FR.UTF-8 or
# LANGUAGE=fr in any locale but C giving "Membre d'archive inclu..." where
# the notices look for "Archive member included".  In the C locale gettext
# ignores LANGUAGE.
set(TEN_PROGRAM_IN_C_LOCALE "${CMAKE_COMMAND}" -E env LC_ALL=C)

# What the shipped programs are configured to be and this toolchain cannot
# give stops a build of them (the presets turn this on); a plain configure
# builds what it can, says what it left out, and records what it built.
option(TEN_PROGRAM_REQUIRE_SHIPPED_PROPERTIES
    "Stop configuring when the program cannot be built with a property it is configured for, instead of building it without" OFF)

# ten_program_cannot_give(WHAT CONSEQUENCE): this toolchain cannot give
# WHAT, which means CONSEQUENCE.
function(ten_program_cannot_give what consequence)
    if(TEN_PROGRAM_REQUIRE_SHIPPED_PROPERTIES)
        message(FATAL_ERROR "${what}, and TEN_PROGRAM_REQUIRE_SHIPPED_PROPERTIES is on: "
                            "install what is missing (tools/install-deps.sh --build), or configure "
                            "without the preset to build the program without it (${consequence})")
    endif()
    message(WARNING "${what}: ${consequence}")
endfunction()

# ten_program_probe_link(VARIABLE WHAT SOURCE READELF-OPTION REGEX
#     [COMPILE_OPTIONS option...] [LINK_OPTIONS option...]): VARIABLE, kept
# in the cache, is true when SOURCE, compiled and linked so, gives a program
# whose `readelf READELF-OPTION` matches REGEX.  What a link gives is read
# from the program it makes, not from what the linker prints, which names
# the options it was given and, translated, anything else.
function(ten_program_probe_link variable what source readelf_option regex)
    if(DEFINED ${variable})
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 5 arg "" "" "COMPILE_OPTIONS;LINK_OPTIONS")
    set(folder "${CMAKE_BINARY_DIR}/CMakeFiles/ten-program-probes/${variable}")
    file(WRITE "${folder}/probe.cpp" "${source}")
    try_compile(linked "${folder}/build" SOURCES "${folder}/probe.cpp"
        COMPILE_DEFINITIONS ${arg_COMPILE_OPTIONS}
        LINK_OPTIONS ${arg_LINK_OPTIONS}
        COPY_FILE "${folder}/probe"
        OUTPUT_VARIABLE output)
    set(found OFF)
    if(linked AND CMAKE_READELF)
        execute_process(COMMAND ${TEN_PROGRAM_IN_C_LOCALE} "${CMAKE_READELF}" -W ${readelf_option} "${folder}/probe"
            OUTPUT_VARIABLE headers ERROR_QUIET)
        if(headers MATCHES "${regex}")
            set(found ON)
        endif()
    endif()
    if(found)
        message(STATUS "${what}: yes")
    elseif(NOT linked)
        message(STATUS "${what}: no, the probe does not link")
    elseif(NOT CMAKE_READELF)
        ten_program_cannot_give("${what}: not known, since no readelf was found to read the probe (binutils)"
            "taken as no")
    else()
        message(STATUS "${what}: no")
    endif()
    set(${variable} ${found} CACHE INTERNAL "${what}")
endfunction()

# The claims below are kept as properties of the target ten-program, and
# in the file its property TEN_PROGRAM_PROPERTIES_FILE names, one
# "name: value" a line, which the hardening check reads and tests on the
# program built:
#   static-pie, packed-relocations, fortified   yes or no
#   compile-flags    the hardening flags its own code is compiled with
#   feature-note     the control-flow protection its GNU property note
#                    names, as readelf prints it, or empty
#   startup-order    the order its link applies and the toolchain it is
#                    recorded for, or "none: " and why it applies none,
#                    which the SBOM repeats for each program
set(static_pie OFF)
set(packed_relocations OFF)
set(hardening_flags "")
set(fortified OFF)
set(feature_note "")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Nearly all of a run is process start-up, and most of that is the
    # dynamic loader resolving libstdc++.  A static position-independent
    # executable skips it and keeps address-space randomisation, which plain
    # -static loses; dropping unused sections of the static libraries
    # shrinks what the start touches.
    option(TEN_PROGRAM_STATIC_PIE
        "Link ten-program as a static position-independent executable" ON)
    check_linker_flag(CXX -static-pie TEN_PROGRAM_HAVE_STATIC_PIE)
    if(TEN_PROGRAM_STATIC_PIE AND NOT TEN_PROGRAM_HAVE_STATIC_PIE)
        ten_program_cannot_give("The linker cannot make a static PIE (is libc.a installed?)"
            "ten-program is linked dynamically, and TEN_PROGRAM_STATIC_PIE is set OFF to say so")
        set(TEN_PROGRAM_STATIC_PIE OFF CACHE BOOL "Link ten-program as a static position-independent executable" FORCE)
    elseif(TEN_PROGRAM_STATIC_PIE)
        set(static_pie ON)
    endif()

    # Debian's hardening flags, as its dpkg-buildflags gives them on Debian
    # 13, which GCC 12 takes as well: the stack protector, probes that keep
    # a large stack frame from jumping over the guard page, and on x86-64
    # control-flow protection (end-branch marks and shadow-stack
    # compatibility).  64-bit Arm adds pointer authentication of return
    # addresses and branch target identification.  Fortification needs the
    # optimiser, and GCC: clang leaves the variadic calls it would check as
    # they are.
    set(wanted_flags -fstack-protector-strong -fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
        list(APPEND wanted_flags -fcf-protection=full)
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
        list(APPEND wanted_flags -mbranch-protection=standard)
    endif()
    foreach(flag IN LISTS wanted_flags)
        string(MAKE_C_IDENTIFIER "TEN_PROGRAM_COMPILER_TAKES${flag}" variable)
        check_cxx_compiler_flag("${flag}" ${variable})
        if(${variable})
            list(APPEND hardening_flags "${flag}")
        else()
            ten_program_cannot_give("The compiler does not take ${flag}" "ten-program is compiled without it")
        endif()
    endforeach()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(fortified ON)
    endif()

    # The program is marked as protected by them only when every object it
    # links is, the C and C++ libraries' included; where they are not, its
    # own code still is, and its note says nothing.
    set(link_shape "")
    if(static_pie)
        set(link_shape -static-pie)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND "-fcf-protection=full" IN_LIST hardening_flags)
        set(note "x86 feature: IBT, SHSTK")
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64" AND "-mbranch-protection=standard" IN_LIST hardening_flags)
        set(note "AArch64 feature: BTI, PAC")
    else()
        set(note "")
    endif()
    if(note)
        ten_program_probe_link(TEN_PROGRAM_LINKS_MARKED "Control-flow protection in the note of a program linked with these libraries (${note})"
            "#include <iostream>\nint main() { std::cout << 1; }\n" --notes "Properties: ${note}"
            COMPILE_OPTIONS -fPIE ${hardening_flags} LINK_OPTIONS ${link_shape})
        if(TEN_PROGRAM_LINKS_MARKED)
            set(feature_note "${note}")
        endif()
    endif()

    if(static_pie)
        # The start applies thousands of relative relocations; packed
        # (DT_RELR) their table shrinks from 75 KB to well under 1 KB.  The
        # linker must write them (binutils 2.40 ignores the option for
        # aarch64, with a warning on each link; Debian 13's 2.44 writes
        # them) and the C library's static start-up must apply them, which
        # glibc does from 2.36.  Both are read from what the toolchain links
        # and declares, not by running a program: a cross build may have
        # nothing to run one, and the bytes must not hang on whether an
        # emulator was there.  The tests run the program built.
        ten_program_probe_link(TEN_PROGRAM_LINKER_PACKS_RELOCATIONS "The linker writes packed relocations"
            "static const char* const text = \"relocated\";\nint main() { return text[0] == 'r' ? 0 : 1; }\n"
            --dynamic "\\(RELR\\)"
            COMPILE_OPTIONS -fPIE LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs)
        ten_program_glibc_version(glibc)
        if(TEN_PROGRAM_LINKER_PACKS_RELOCATIONS AND glibc VERSION_GREATER_EQUAL 2.36)
            set(packed_relocations ON)
        elseif(TEN_PROGRAM_LINKER_PACKS_RELOCATIONS)
            message(STATUS "Packed relocations: not used, the C library (glibc ${glibc}) does not apply them")
        endif()

        # The code that start-up runs, placed together: it then faults in
        # a few pages instead of some eighty spread over a megabyte of code.
        # Which code that is, and what its input sections are called, is the
        # toolchain's, so each order is recorded for one toolchain and names
        # it; configure takes the one recorded for this toolchain, or none.
        # tools/startup-order/record-startup-order.sh writes them; the build needs nothing
        # but the file.
        ten_program_describe_toolchain(toolchain)
        string(TOLOWER "${toolchain}" order_name)
        string(REGEX REPLACE "[^a-z0-9._]+" "-" order_name "${order_name}")
        set(startup_order "")
        file(GLOB orders "${PROJECT_SOURCE_DIR}/cmake/startup-order/*.ld")
        foreach(order IN LISTS orders)
            file(STRINGS "${order}" recorded_for REGEX "^   Toolchain: " LIMIT_COUNT 1)
            if(recorded_for STREQUAL "   Toolchain: ${toolchain}")
                set(startup_order "${order}")
            endif()
        endforeach()
        set(no_startup_order "")
        if(startup_order)
            file(RELATIVE_PATH order "${PROJECT_SOURCE_DIR}" "${startup_order}")
            message(STATUS "Start-up order: ${order}, recorded for this toolchain (${toolchain})")
            set(startup_order_claim "${order}, recorded for ${toolchain}")
        else()
            set(no_startup_order "no start-up order is recorded for this toolchain (${toolchain})")
            message(STATUS "Start-up order: none: ${no_startup_order}, so ten-program is linked without one")
        endif()
        set_target_properties(ten-program PROPERTIES
            TEN_PROGRAM_STARTUP_ORDER "${startup_order}"
            TEN_PROGRAM_NO_STARTUP_ORDER "${no_startup_order}"
            TEN_PROGRAM_TOOLCHAIN "${toolchain}"
            TEN_PROGRAM_STARTUP_ORDER_FILE "${PROJECT_SOURCE_DIR}/cmake/startup-order/${order_name}.ld")
    else()
        set_target_properties(ten-program PROPERTIES
            TEN_PROGRAM_NO_STARTUP_ORDER "ten-program is not linked as a static PIE")
    endif()
else()
    set_target_properties(ten-program PROPERTIES
        TEN_PROGRAM_NO_STARTUP_ORDER "start-up orders are recorded for Linux only")
endif()

get_target_property(no_startup_order ten-program TEN_PROGRAM_NO_STARTUP_ORDER)
if(no_startup_order)
    set(startup_order_claim "none: ${no_startup_order}")
endif()
set(properties_file "${PROJECT_BINARY_DIR}/shipped-properties")
set(properties "")
foreach(claim IN ITEMS static_pie packed_relocations fortified)
    string(REPLACE "_" "-" name "${claim}")
    if(${claim})
        string(APPEND properties "${name}: yes\n")
    else()
        string(APPEND properties "${name}: no\n")
    endif()
endforeach()
# GCC records in the debug information the flags each object was compiled
# with; clang does only with -grecord-command-line, whose command line
# holds the build's own paths, so that no two builds would give the same
# bytes.  Clang's flags are applied all the same, and not claimed.
set(flags "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(JOIN hardening_flags " " flags)
endif()
string(APPEND properties "compile-flags: ${flags}\nfeature-note: ${feature_note}\n"
                          "startup-order: ${startup_order_claim}\n")
ten_program_write_if_changed("${properties_file}" "${properties}")
set_target_properties(ten-program PROPERTIES
    TEN_PROGRAM_STATIC_PIE ${static_pie}
    TEN_PROGRAM_PACKED_RELOCATIONS ${packed_relocations}
    TEN_PROGRAM_HARDENING_FLAGS "${hardening_flags}"
    TEN_PROGRAM_FORTIFIED ${fortified}
    TEN_PROGRAM_FEATURE_NOTE "${feature_note}"
    TEN_PROGRAM_PROPERTIES_FILE "${properties_file}")

# ten_program_link_as_shipped(TARGET [UNORDERED]): compiles and links TARGET
# as ten-program ships; UNORDERED leaves out the start-up order, for the
# benchmark's comparison and for recording the order anew.
function(ten_program_link_as_shipped target)
    cmake_parse_arguments(PARSE_ARGV 1 arg UNORDERED "" "")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)

    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        # No build folder in the binary, whatever folder it was built in.
        target_compile_options(${target} PRIVATE
            "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
            "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
    endif()
    # The link map, which the notices and the start-up order are read from,
    # is written in the linker's language.
    set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
        ${TEN_PROGRAM_IN_C_LOCALE} ${CMAKE_CXX_LINKER_LAUNCHER})

    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        get_target_property(static_pie ten-program TEN_PROGRAM_STATIC_PIE)
        if(static_pie)
            target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
            target_link_options(${target} PRIVATE -static-pie -Wl,--gc-sections)
            get_target_property(packed_relocations ten-program TEN_PROGRAM_PACKED_RELOCATIONS)
            if(packed_relocations)
                target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
            endif()
            get_target_property(startup_order ten-program TEN_PROGRAM_STARTUP_ORDER)
            if(startup_order AND NOT arg_UNORDERED)
                target_link_options(${target} PRIVATE "-Wl,-T,${startup_order}")
                set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${startup_order}")
            endif()
        else()
            include(CheckPIESupported)
            check_pie_supported(LANGUAGES CXX)
        endif()

        # And debug information for the -dbgsym package (the packaged
        # program is stripped).
        get_target_property(hardening_flags ten-program TEN_PROGRAM_HARDENING_FLAGS)
        get_target_property(fortified ten-program TEN_PROGRAM_FORTIFIED)
        target_compile_options(${target} PRIVATE
            -g ${hardening_flags} -Wformat -Werror=format-security)
        if(fortified)
            target_compile_options(${target} PRIVATE -D_FORTIFY_SOURCE=2)
        endif()
        # Code and data in separate segments: GNU ld does so by default for
        # x86-64 only, and on every other architecture only when asked.
        target_link_options(${target} PRIVATE
            -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,-z,separate-code)
    elseif(MINGW)
        # Randomised placement with the full 64-bit range, no execution of
        # data, and no link time stamp in the PE header.  The release .exe
        # is what users download, so it is stripped.
        target_link_options(${target} PRIVATE
            -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--no-insert-timestamp
            $<$<CONFIG:Release,MinSizeRel>:-s>)
    endif()
endfunction()

ten_program_link_as_shipped(ten-program)

if(WIN32)
    # The version Explorer shows, in the resource and in the PE header, and
    # the manifest that a Visual C++ link would otherwise make up.
    set(TEN_PROGRAM_MANIFEST "${PROJECT_BINARY_DIR}/ten-program.manifest")
    configure_file(packaging/windows/ten-program.manifest.in "${TEN_PROGRAM_MANIFEST}" @ONLY)
    configure_file(packaging/windows/ten-program.rc.in ten-program.rc @ONLY)
    target_sources(ten-program PRIVATE "${PROJECT_BINARY_DIR}/ten-program.rc")
    if(MSVC)
        set_target_properties(ten-program PROPERTIES
            VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
        target_link_options(ten-program PRIVATE /MANIFEST:NO)
    else()
        # Not the VERSION property: cross-built on a Unix system, it would
        # also rename the file to ten-program.exe-1.0 behind a symbolic link.
        # A link item comes after the 0.0 that CMake passes, so it wins.
        target_link_libraries(ten-program PRIVATE
            "-Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR}")
    endif()
endif()
