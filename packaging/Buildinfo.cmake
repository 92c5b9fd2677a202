# SPDX-License-Identifier: MIT
# ten_program_write_buildinfo(FOLDER FILE MANIFEST_PREFIX SOURCE_DATE COMMIT ARCHITECTURE):
# writes FOLDER/FILE, the release's .buildinfo (deb-buildinfo(5)): what the
# release holds, as the manifest (read with ten_program_read_manifest into
# MANIFEST_PREFIX) names it, and the system that made it, as a rebuilder
# needs it, on a system of Debian's ARCHITECTURE.  Installed-Build-Depends
# starts from the packages each build's notices step found (the libraries linked in, the tools run:
# cmake/Notices.cmake) and adds what they depend on and every Essential
# package (dpkg_facts.py).  Environment holds what of the builder's
# environment shapes the bytes, SOURCE_DATE_EPOCH: the tools whose output
# the build reads run in the C locale, so the builder's language shapes
# nothing and is not recorded.  No build date or path: two builds of the
# same bytes give the same file.  The fields of this project's own are
# named X-Ten-Program-*.  Reads the platform list, the package command's
# settings and its own tools (`release_tool_packages`) from the caller's
# scope.

set(TEN_PROGRAM_BUILDINFO_DIR "${CMAKE_CURRENT_LIST_DIR}")

# ten_program_buildinfo_quote(VALUE OUT): VALUE in double quotes, its
# backslashes and quotes escaped with a backslash, as deb-buildinfo(5)
# quotes a value of Environment, and a newline written \\n, so that one
# setting is one line of its field.
function(ten_program_buildinfo_quote value out)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(ten_program_write_buildinfo folder file manifest source_date commit architecture)
    set(used "")
    foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
        set(build "${TEN_PROGRAM_${id}_BUILD_DIR}")
        file(STRINGS "${build}/notices/linked-packages" linked)
        file(STRINGS "${build}/notices/tool-packages" tools)
        set(packages_used ${linked} ${tools})
        list(TRANSFORM packages_used REPLACE "\t.*" "")
        list(APPEND used ${packages_used})
    endforeach()
    file(STRINGS "${release_tool_packages}" tools)
    list(TRANSFORM tools REPLACE "\t.*" "")
    list(APPEND used ${tools})
    list(REMOVE_DUPLICATES used)
    execute_process(
        COMMAND env LC_ALL=C "DPKG_QUERY=${TEN_PROGRAM_DPKG_QUERY}"
                "${TEN_PROGRAM_PYTHON3}" "${TEN_PROGRAM_BUILDINFO_DIR}/dpkg_facts.py" build-depends
                "${architecture}" ${used}
        OUTPUT_VARIABLE build_depends RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR build_depends STREQUAL "")
        message(FATAL_ERROR "Cannot list the packages the build used, for Installed-Build-Depends:\n${errors}")
    endif()

    file(STRINGS /etc/os-release os REGEX "^PRETTY_NAME=")
    string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" os "${os}")
    if(EXISTS /etc/debian_version)
        file(STRINGS /etc/debian_version point_release LIMIT_COUNT 1)
        string(APPEND os ", /etc/debian_version ${point_release}")
    endif()
    set(origin "Debian")
    if(EXISTS /etc/dpkg/origins/default)
        file(STRINGS /etc/dpkg/origins/default origin REGEX "^Vendor: " LIMIT_COUNT 1)
        string(REGEX REPLACE "^Vendor: " "" origin "${origin}")
    endif()
    if(NOT commit)
        set(commit "none: built from a source archive that names none")
    endif()

    # The settings that shaped the bytes, for a rebuild to configure with
    # (-DVAR=value each), each value quoted as Environment quotes one.
    file(STRINGS "${TEN_PROGRAM_SHAPING_SETTINGS}" shaping REGEX "^set\\([A-Za-z0-9_]+ \\[")
    list(TRANSFORM shaping REPLACE "^set\\(([A-Za-z0-9_]+) .*" "\\1")
    include("${TEN_PROGRAM_SHAPING_SETTINGS}")
    set(build_settings "")
    foreach(name IN LISTS shaping)
        ten_program_buildinfo_quote("${${name}}" value)
        string(APPEND build_settings " ${name}=${value}\n")
    endforeach()
    ten_program_buildinfo_quote("${source_date}" source_date)

    # The Debian packages' names and architectures, each program without
    # its signature, and every file with its checksum and size, as the
    # manifest lists them.
    set(binaries "")
    set(architectures "")
    set(names "")
    set(unsigned_record "")
    math(EXPR last "${${manifest}_COUNT} - 1")
    foreach(i RANGE ${last})
        set(kind "${${manifest}_${i}_KIND}")
        if(kind STREQUAL "program")
            string(APPEND unsigned_record " ${${manifest}_${i}_SHA256}  ${${manifest}_${i}_NAME}\n")
            continue()
        endif()
        list(APPEND names "${${manifest}_${i}_NAME}")
        if(kind MATCHES "^(deb|dbgsym)$")
            list(APPEND binaries "${${manifest}_${i}_PACKAGE}")
            list(APPEND architectures "${${manifest}_${i}_ARCHITECTURE}")
        endif()
    endforeach()
    list(REMOVE_ITEM names "${file}")
    list(SORT names)
    foreach(algorithm IN ITEMS MD5 SHA1 SHA256)
        set(checksums_${algorithm} "")
    endforeach()
    foreach(name IN LISTS names)
        file(SIZE "${folder}/${name}" size)
        foreach(algorithm IN ITEMS MD5 SHA1 SHA256)
            file(${algorithm} "${folder}/${name}" sum)
            string(APPEND checksums_${algorithm} " ${sum} ${size} ${name}\n")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES binaries)
    list(SORT binaries)
    list(REMOVE_DUPLICATES architectures)
    list(JOIN binaries " " binaries)
    list(JOIN architectures " " architectures)
    if(unsigned_record)
        set(unsigned_record "X-Ten-Program-Unsigned-Programs-Sha256:\n${unsigned_record}")
    endif()
    # The fields deb-buildinfo(5) requires whatever the release holds, none
    # of them empty: a record a rebuilder cannot use is not written.  (Binary
    # and Architecture name the Debian packages, which a release of the
    # Windows program alone does not have.)
    set(version "${${manifest}_VERSION}")
    foreach(field IN ITEMS Version:version Checksums-Sha256:checksums_SHA256 Build-Architecture:architecture
                           Installed-Build-Depends:build_depends Environment:source_date)
        string(REGEX REPLACE ":.*" "" name "${field}")
        string(REGEX REPLACE ".*:" "" variable "${field}")
        if("${${variable}}" STREQUAL "")
            message(FATAL_ERROR "The .buildinfo's ${name} would be empty: no .buildinfo is written")
        endif()
    endforeach()
    file(WRITE "${folder}/${file}"
        "Format: 1.0\n"
        "Source: ten-program\n"
        "Binary: ${binaries}\n"
        "Architecture: ${architectures}\n"
        "Version: ${version}\n"
        "Checksums-Md5:\n${checksums_MD5}"
        "Checksums-Sha1:\n${checksums_SHA1}"
        "Checksums-Sha256:\n${checksums_SHA256}"
        "Build-Origin: ${origin}\n"
        "Build-Architecture: ${architecture}\n"
        "Installed-Build-Depends:\n${build_depends}"
        "Environment:\n"
        " SOURCE_DATE_EPOCH=${source_date}\n"
        "X-Ten-Program-Build-OS: ${os}\n"
        "X-Ten-Program-Commit: ${commit}\n"
        "${unsigned_record}"
        "X-Ten-Program-Build-Settings:\n${build_settings}")
endfunction()
