# SPDX-License-Identifier: MIT
# The plan of the package step (packaging/make_release.py), written at
# configure into package-plan.json: what the step reads of the builds, and
# the only place their layout is named.  Every build, the cross-built ones
# too, describes its own program ("platform"): the formats its platform
# declares (cmake/Platforms.cmake), the name of their top folder, Debian's
# name for its architecture, whether it is linked statically, GNU
# binutils for its architecture, and where its notices, link map and
# shipped properties lie.  The build that holds the others also names
# every program's build and its plan ("platforms"), the publisher's
# settings (paths only: each password stays in its file), the settings
# that shape the bytes, the tools configure found, and the release
# folder; and it has the target ten-program-packages, which runs the step.

include("${CMAKE_CURRENT_LIST_DIR}/Settings.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Changelog.cmake")

set(package_top "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
set(debian_architecture "")
set(binutils "{}")
if(WIN32)
    # The members' debug information, by which their licences are found.
    ten_program_json_set(binutils objdump "${CMAKE_OBJDUMP}")
    set(installed_program "ten-program${CMAKE_EXECUTABLE_SUFFIX}")
else()
    set(installed_program "${CMAKE_INSTALL_BINDIR}/ten-program${CMAKE_EXECUTABLE_SUFFIX}")
    # Named as Debian names the architecture, which dpkg-architecture knows
    # for every GNU system type a compiler may target (i686-linux-gnu is
    # i386, aarch64-linux-gnu arm64).
    if(TEN_PROGRAM_DPKG_ARCHITECTURE)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine
            OUTPUT_VARIABLE system_type OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(status EQUAL 0)
            execute_process(COMMAND env LC_ALL=C "${TEN_PROGRAM_DPKG_ARCHITECTURE}" -t "${system_type}" -qDEB_HOST_ARCH
                OUTPUT_VARIABLE debian_architecture OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_VARIABLE errors)
        endif()
        if(NOT status EQUAL 0 OR NOT debian_architecture MATCHES "^[a-z0-9-]+$")
            message(FATAL_ERROR "dpkg-architecture cannot name the Debian architecture of "
                                "${CMAKE_CXX_COMPILER} (${system_type}): ${errors}")
        endif()
        # debhelper's dh_strip strips the program with GNU binutils for its
        # architecture, whichever compiler built it (clang's llvm-objcopy
        # writes other bytes); readelf reads the members' debug information.
        execute_process(COMMAND env LC_ALL=C "${TEN_PROGRAM_DPKG_ARCHITECTURE}" -a "${debian_architecture}"
                -qDEB_HOST_GNU_TYPE
            OUTPUT_VARIABLE gnu_type OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        foreach(tool IN ITEMS objcopy strip readelf)
            string(TOUPPER "${tool}" name)
            find_program(TEN_PROGRAM_GNU_${name} NAMES ${gnu_type}-${tool}
                DOC "GNU binutils' ${tool} for ${gnu_type}, as dh_strip runs it")
            if(NOT TEN_PROGRAM_GNU_${name})
                message(FATAL_ERROR "${gnu_type}-${tool}, with which the packages' program is stripped as "
                                    "dh_strip strips it, is not installed (Debian's binutils for ${gnu_type})")
            endif()
            ten_program_json_set(binutils ${tool} "${TEN_PROGRAM_GNU_${name}}")
        endforeach()
    endif()
    # The archive keeps the processor's name but for aarch64, which
    # Debian's arm64 has replaced in common use.
    set(archive_architecture "${CMAKE_SYSTEM_PROCESSOR}")
    if(archive_architecture STREQUAL "aarch64")
        set(archive_architecture arm64)
    endif()
    string(TOLOWER "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${archive_architecture}" package_top)
endif()
get_target_property(linked_statically ten-program TEN_PROGRAM_STATIC_PIE)
if(linked_statically)
    set(linked_statically true)
else()
    set(linked_statically false)
endif()
set(formats "")
foreach(format IN LISTS TEN_PROGRAM_PACKAGE_FORMATS)
    ten_program_json("${format}" format)
    list(APPEND formats "${format}")
endforeach()
list(JOIN formats ", " formats)

set(platform "")
ten_program_json_set(platform id "${TEN_PROGRAM_PLATFORM_ID}")
ten_program_json_set(platform formats "[${formats}]" JSON)
ten_program_json_set(platform top "${package_top}")
ten_program_json_set(platform debian_architecture "${debian_architecture}")
ten_program_json_set(platform package "${PROJECT_NAME}")
ten_program_json_set(platform summary "${PROJECT_DESCRIPTION}")
ten_program_json_set(platform docdir "${CMAKE_INSTALL_DOCDIR}")
ten_program_json_set(platform installed_program "${installed_program}")
ten_program_json_set(platform linked_statically ${linked_statically} JSON)
ten_program_json_set(platform binutils "${binutils}" JSON)
ten_program_json_set(platform notices "${notices_dir}")
ten_program_json_set(platform link_map "${link_map}")
ten_program_json_set(platform shipped_properties "${properties_file}")

set(plan "")
ten_program_json_set(plan name "${PROJECT_NAME}")
ten_program_json_set(plan version "${PROJECT_VERSION}")
ten_program_json_set(plan source_dir "${PROJECT_SOURCE_DIR}")
ten_program_json_set(plan platform "${platform}" JSON)

# The Debian changelog, from CHANGELOG.md, read by CMake alone.
if(NOT WIN32)
    ten_program_debian_changelog("${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_NAME}" "${TEN_PROGRAM_MAINTAINER}"
        debian_changelog)
    ten_program_write_if_changed("${PROJECT_BINARY_DIR}/debian-changelog" "${debian_changelog}")
    ten_program_json_set(plan debian_changelog "${PROJECT_BINARY_DIR}/debian-changelog")
endif()

# The release folder; the package step works beside it, and one at a time
# holds its lock.
ten_program_json_set(plan output "${PROJECT_BINARY_DIR}/packages")
ten_program_json_set(plan staging "${PROJECT_BINARY_DIR}/package-staging")
ten_program_json_set(plan shaping_settings "${TEN_PROGRAM_SHAPING_SETTINGS}")

set(publisher "")
foreach(setting IN ITEMS MAINTAINER RELEASE_URL SIGNING_CERTIFICATE SIGNING_PASSWORD_FILE SIGNING_TIMESTAMP_URL
                         SIGNED_RELEASE OPENPGP_KEY OPENPGP_PASSWORD_FILE)
    string(TOLOWER "${setting}" key)
    ten_program_json_set(publisher ${key} "${TEN_PROGRAM_${setting}}")
endforeach()
ten_program_json_set(plan publisher "${publisher}" JSON)

set(tools "")
foreach(tool IN ITEMS DPKG DPKG_ARCHITECTURE DPKG_QUERY DPKG_GENCONTROL DPKG_DEB DH_STRIP DH_MD5SUMS DH_GENCONTROL
                      DH_BUILDDEB GZIP TAR ZIP GIT OSSLSIGNCODE SQOP GPG GPGV APT_FTPARCHIVE PYTHON3)
    string(TOLOWER "${tool}" key)
    ten_program_json_set(tools ${key} "${TEN_PROGRAM_${tool}}")
endforeach()
ten_program_json_set(tools cmake "${CMAKE_COMMAND}")
ten_program_json_set(plan tools "${tools}" JSON)

# Every program's build, this one's first, with its plan.
get_property(platform_targets GLOBAL PROPERTY TEN_PROGRAM_PLATFORMS)
set(platforms "")
foreach(target IN LISTS platform_targets)
    set(entry "")
    foreach(property IN ITEMS ID BUILD_DIR BINARY FORMAT)
        get_target_property(value ${target} TEN_PROGRAM_${property})
        string(TOLOWER "${property}" key)
        ten_program_json_set(entry ${key} "${value}")
    endforeach()
    get_target_property(build_dir ${target} TEN_PROGRAM_BUILD_DIR)
    ten_program_json_set(entry plan "${build_dir}/package-plan.json")
    list(APPEND platforms "${entry}")
endforeach()
list(JOIN platforms ", " platforms)
ten_program_json_set(plan platforms "[${platforms}]" JSON)
set(TEN_PROGRAM_PACKAGE_PLAN "${PROJECT_BINARY_DIR}/package-plan.json")
# Generated, as the program's own path is known only then.
file(GENERATE OUTPUT "${TEN_PROGRAM_PACKAGE_PLAN}" CONTENT "${plan}\n")

if(TEN_PROGRAM_MISSING_PACKAGING_TOOLS)
    list(JOIN TEN_PROGRAM_MISSING_PACKAGING_TOOLS ", " missing)
    add_custom_target(ten-program-packages
        COMMAND "${CMAKE_COMMAND}" -E echo
                "The packages are made on Debian or Ubuntu, with ${missing}, which are not installed."
        COMMAND "${CMAKE_COMMAND}" -E false
        VERBATIM)
    return()
endif()

add_custom_target(ten-program-packages
    COMMAND env LC_ALL=C "${TEN_PROGRAM_PYTHON3}" -I "${PROJECT_SOURCE_DIR}/packaging/make_release.py"
            "${TEN_PROGRAM_PACKAGE_PLAN}"
    COMMENT "Making the packages of ${PROJECT_NAME} ${PROJECT_VERSION}"
    USES_TERMINAL VERBATIM)
add_dependencies(ten-program-packages ${platform_targets} ten-program-notices)
if(TARGET ten-program-man)
    add_dependencies(ten-program-packages ten-program-man)
endif()
