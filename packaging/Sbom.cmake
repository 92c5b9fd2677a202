# SPDX-License-Identifier: MIT
# ten_program_write_sbom(FOLDER FILE MANIFEST_PREFIX PROGRAMS_DIR): writes
# FOLDER/FILE, the release's software bill of materials in CycloneDX 1.6
# JSON, from the manifest (read with ten_program_read_manifest into
# MANIFEST_PREFIX), with what an auditor checks it for (the NTIA minimum
# elements, BSI TR-03183-2):
#   - the release, its supplier, manufacturer and authors: the maintainer
#     (TEN_PROGRAM_MAINTAINER, "Name <address>");
#   - each file of the release, and within each package the program it
#     holds, as it holds it (the Windows one with its signature, when
#     signed): the package command keeps each program as PROGRAMS_DIR/ID/NAME
#     and a signed one is read out of its package;
#   - each Debian package linked into a program and, within it, each file
#     the link took in (each build's notices/linked-packages and
#     notices/linked-files), with the licence packaging/linked-licences.tsv
#     gives it;
#   - what each program is linked from, and an empty list for each
#     component that depends on nothing;
#   - the toolchain, as the tools that made the bytes.
# Every deployable file has its SHA-256 and SHA-512.  It is reproducible:
# its time is the source date, and its serial number is derived from what it
# describes.  Reads the platform list (PLATFORMS), and the package
# command's own tools (`release_tool_packages`).

# ten_program_purl_encode(VALUE OUT): VALUE as a package URL's name or
# version holds it: every character but the unreserved ones percent-encoded.
function(ten_program_purl_encode value out)
    set(encoded "")
    string(LENGTH "${value}" length)
    if(length GREATER 0)
        math(EXPR last "${length} - 1")
        foreach(i RANGE 0 ${last})
            string(SUBSTRING "${value}" ${i} 1 char)
            if(char MATCHES "[A-Za-z0-9._~-]")
                string(APPEND encoded "${char}")
            else()
                string(HEX "${char}" hex)
                string(TOUPPER "${hex}" hex)
                string(APPEND encoded "%${hex}")
            endif()
        endforeach()
    endif()
    set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# ten_program_purl(NAME ARCH VERSION OUT): the package URL of a Debian
# package of this system's release (`codename`).
function(ten_program_purl name arch version out)
    ten_program_purl_encode("${name}" name)
    ten_program_purl_encode("${version}" version)
    set(qualifiers "arch=${arch}")
    if(codename)
        string(APPEND qualifiers "&distro=${codename}")
    endif()
    set(${out} "pkg:deb/debian/${name}@${version}?${qualifiers}" PARENT_SCOPE)
endfunction()

function(ten_program_hashes file out)
    file(SHA256 "${file}" sha256)
    file(SHA512 "${file}" sha512)
    set(${out} "\"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${sha256}\"}, {\"alg\": \"SHA-512\", \"content\": \"${sha512}\"}]"
        PARENT_SCOPE)
endfunction()

# ten_program_bsi_properties(FILE EXECUTABLE ARCHIVE OUT): the properties
# BSI TR-03183-2 asks of a component: its file's name, and whether it is
# executable, an archive, and structured (an archive, or a format that
# has sections: ELF, PE, ar, a CycloneDX or deb822 text).
function(ten_program_bsi_properties file executable archive out)
    get_filename_component(name "${file}" NAME)
    ten_program_json_string("${name}" name)
    set(executable_value non-executable)
    if(executable)
        set(executable_value executable)
    endif()
    set(archive_value "no archive")
    if(archive)
        set(archive_value archive)
    endif()
    string(CONCAT properties "{\"name\": \"bsi:component:filename\", \"value\": ${name}}, "
        "{\"name\": \"bsi:component:executable\", \"value\": \"${executable_value}\"}, "
        "{\"name\": \"bsi:component:archive\", \"value\": \"${archive_value}\"}, "
        "{\"name\": \"bsi:component:structured\", \"value\": \"structured\"}")
    set(${out} "${properties}" PARENT_SCOPE)
endfunction()

# ten_program_licence_union(OUT EXPRESSION...): one expression that holds
# each licence of EXPRESSION... once.
function(ten_program_licence_union out)
    set(terms "")
    foreach(expression IN LISTS ARGN)
        if(expression MATCHES " OR ")
            list(APPEND terms "(${expression})")
        else()
            string(REPLACE " AND " ";" split "${expression}")
            list(APPEND terms ${split})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES terms)
    list(SORT terms)
    list(JOIN terms " AND " joined)
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(ten_program_write_sbom folder file manifest programs_dir)
    set(version "${${manifest}_VERSION}")
    file(STRINGS /etc/os-release codename REGEX "^VERSION_CODENAME=")
    string(REGEX REPLACE "^VERSION_CODENAME=\"?([^\"]*)\"?$" "\\1" codename "${codename}")

    if(NOT TEN_PROGRAM_MAINTAINER MATCHES "^([^<>]*[^<> ]) *<([^<>@ ]+@[^<> ]+)>$")
        message(FATAL_ERROR "TEN_PROGRAM_MAINTAINER is \"${TEN_PROGRAM_MAINTAINER}\", not \"Name <address>\": "
                            "the SBOM names the supplier by both")
    endif()
    ten_program_json_string("${CMAKE_MATCH_1}" maintainer_name)
    ten_program_json_string("${CMAKE_MATCH_2}" maintainer_email)
    set(contact "{\"name\": ${maintainer_name}, \"email\": ${maintainer_email}}")
    set(maintainer "{\"name\": ${maintainer_name}, \"contact\": [${contact}]}")
    set(maker "\"supplier\": ${maintainer}, \"manufacturer\": ${maintainer}, \"authors\": [${contact}]")
    set(debian "\"supplier\": {\"name\": \"Debian\", \"url\": [\"https://www.debian.org\"]}")
    ten_program_purl_encode("${version}" encoded_version)
    set(release_purl "pkg:generic/ten-program@${encoded_version}")

    # The Debian packages linked in, each once, with the files they gave.
    set(libraries "")
    set(dependencies "")
    set(seen "")
    foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
        set(build "${TEN_PROGRAM_${id}_BUILD_DIR}")
        file(STRINGS "${build}/notices/linked-packages" linked)
        file(STRINGS "${build}/notices/linked-files" linked_files)
        set(linked_refs_${id} "")
        set(expressions_${id} "")
        foreach(line IN LISTS linked)
            string(REPLACE "\t" ";" fields "${line}")
            list(GET fields 0 name)
            list(GET fields 1 arch)
            list(GET fields 2 package_version)
            list(GET fields 3 licence)
            list(GET fields 4 copyright)
            if(licence STREQUAL "")
                message(FATAL_ERROR "${build}/notices/linked-packages gives ${name} no licence")
            endif()
            list(APPEND expressions_${id} "${licence}")
            ten_program_purl("${name}" "${arch}" "${package_version}" package_url)
            set(parts "")
            foreach(file_line IN LISTS linked_files)
                string(REPLACE "\t" ";" file_fields "${file_line}")
                list(GET file_fields 0 owner)
                if(NOT owner STREQUAL name)
                    continue()
                endif()
                list(GET file_fields 1 path)
                list(GET file_fields 2 file_licence)
                get_filename_component(base "${path}" NAME)
                set(ref "${package_url}#${base}")
                list(APPEND linked_refs_${id} "\"${ref}\"")
                if(ref IN_LIST seen)
                    continue()
                endif()
                list(APPEND seen "${ref}")
                ten_program_hashes("${path}" hashes)
                ten_program_json_string("${file_licence}" file_licence)
                ten_program_json_string("${path}" path_json)
                ten_program_bsi_properties("${path}" FALSE FALSE bsi)
                string(CONCAT part
                    "       {\"type\": \"library\", \"bom-ref\": \"${ref}\", \"name\": \"${base}\", \"version\": \"${package_version}\", ${debian},\n"
                    "        \"licenses\": [{\"expression\": ${file_licence}, \"acknowledgement\": \"concluded\"}], ${hashes},\n"
                    "        \"properties\": [${bsi}, {\"name\": \"ten-program:path\", \"value\": ${path_json}}]}")
                list(APPEND parts "${part}")
                string(APPEND dependencies "    {\"ref\": \"${ref}\", \"dependsOn\": []},\n")
            endforeach()
            if(package_url IN_LIST seen)
                continue()
            endif()
            list(APPEND seen "${package_url}")
            list(JOIN parts ",\n" parts)
            ten_program_json_string("${licence}" licence_json)
            string(APPEND libraries
                "    {\"type\": \"library\", \"bom-ref\": \"${package_url}\", \"name\": \"${name}\", "
                "\"version\": \"${package_version}\", \"purl\": \"${package_url}\", ${debian},\n"
                "     \"licenses\": [{\"expression\": ${licence_json}, \"acknowledgement\": \"concluded\"}],\n"
                "     \"properties\": [{\"name\": \"ten-program:copyright-file\", \"value\": \"${copyright}\"}],\n"
                "     \"components\": [\n${parts}]},\n")
            string(APPEND dependencies "    {\"ref\": \"${package_url}\", \"dependsOn\": []},\n")
        endforeach()
        list(REMOVE_DUPLICATES linked_refs_${id})
        list(JOIN linked_refs_${id} ", " linked_refs_${id})
        # The program's own licence, and that of all that is linked into it.
        ten_program_licence_union(program_licence_${id} MIT ${expressions_${id}})
    endforeach()

    # Each file of the release, each program within the package that holds
    # it, as it holds it.
    set(components "")
    set(programs "")
    math(EXPR last "${${manifest}_COUNT} - 1")
    foreach(i RANGE ${last})
        set(kind "${${manifest}_${i}_KIND}")
        if(NOT kind MATCHES "^(source|deb|dbgsym|tar\\.gz|zip)$")
            continue()
        endif()
        set(name "${${manifest}_${i}_NAME}")
        set(id "${${manifest}_${i}_PLATFORM}")
        set(licence MIT)
        if(id)
            set(licence "${program_licence_${id}}")
        endif()
        set(held "")
        if(${manifest}_${i}_PROGRAMS GREATER 0)
            math(EXPR last_program "${${manifest}_${i}_PROGRAMS} - 1")
            foreach(j RANGE ${last_program})
                set(path "${${manifest}_${i}_${j}_PATH}")
                set(sum "${${manifest}_${i}_${j}_SHA256}")
                get_filename_component(program_name "${path}" NAME)
                set(shipped "${programs_dir}/${id}/${program_name}")
                file(SHA256 "${shipped}" kept_sum)
                if(NOT kept_sum STREQUAL sum)
                    # Signed: read out of the package, as a user gets it.
                    set(shipped "${programs_dir}/${id}/${name}/${path}")
                    file(ARCHIVE_EXTRACT INPUT "${folder}/${name}" DESTINATION "${programs_dir}/${id}/${name}"
                        PATTERNS "${path}")
                    file(SHA256 "${shipped}" kept_sum)
                    if(NOT kept_sum STREQUAL sum)
                        message(FATAL_ERROR "${name} holds a ${path} of SHA-256 ${kept_sum}, not the manifest's ${sum}")
                    endif()
                endif()
                ten_program_hashes("${shipped}" hashes)
                ten_program_bsi_properties("${path}" TRUE FALSE bsi)
                # Whether its link applied a start-up order, and which.
                file(STRINGS "${TEN_PROGRAM_${id}_BUILD_DIR}/shipped-properties" startup_order
                    REGEX "^startup-order: " LIMIT_COUNT 1)
                string(REGEX REPLACE "^startup-order: " "" startup_order "${startup_order}")
                if(startup_order STREQUAL "")
                    message(FATAL_ERROR "${TEN_PROGRAM_${id}_BUILD_DIR}/shipped-properties does not say "
                                        "whether the ${id} program's link applied a start-up order")
                endif()
                ten_program_json_string("${startup_order}" startup_order)
                string(APPEND bsi ", {\"name\": \"ten-program:startup-order\", \"value\": ${startup_order}}")
                set(ref "program:${id}:${name}")
                list(APPEND programs "\"${ref}\"")
                string(CONCAT program
                    "       {\"type\": \"application\", \"bom-ref\": \"${ref}\", \"name\": \"${path}\", \"version\": \"${version}\",\n"
                    "        \"purl\": \"${release_purl}?platform=${id}\", ${maker},\n"
                    "        \"licenses\": [{\"expression\": \"${licence}\", \"acknowledgement\": \"concluded\"}], ${hashes},\n"
                    "        \"properties\": [${bsi}]}")
                list(APPEND held "${program}")
                string(APPEND dependencies "    {\"ref\": \"${ref}\", \"dependsOn\": [${linked_refs_${id}}]},\n")
            endforeach()
        endif()
        ten_program_hashes("${folder}/${name}" hashes)
        ten_program_bsi_properties("${name}" FALSE TRUE bsi)
        string(APPEND components
            "    {\"type\": \"file\", \"bom-ref\": \"file:${name}\", \"name\": \"${name}\", \"version\": \"${version}\", ${hashes},\n"
            "     ${maker},\n"
            "     \"licenses\": [{\"expression\": \"${licence}\", \"acknowledgement\": \"concluded\"}],\n"
            "     \"properties\": [${bsi}]")
        if(held)
            list(JOIN held ",\n" held)
            string(APPEND components ",\n     \"components\": [\n${held}]")
        endif()
        string(APPEND components "},\n")
        string(APPEND dependencies "    {\"ref\": \"file:${name}\", \"dependsOn\": []},\n")
    endforeach()

    # The tools that made the bytes, each once.
    set(tools "")
    set(tool_lines "")
    foreach(id IN LISTS TEN_PROGRAM_PLATFORMS)
        set(build "${TEN_PROGRAM_${id}_BUILD_DIR}")
        file(STRINGS "${build}/notices/tool-packages" lines)
        list(APPEND tool_lines ${lines})
    endforeach()
    file(STRINGS "${release_tool_packages}" lines)
    list(APPEND tool_lines ${lines})
    list(REMOVE_DUPLICATES tool_lines)
    list(SORT tool_lines)
    foreach(line IN LISTS tool_lines)
        string(REPLACE "\t" ";" fields "${line}")
        list(GET fields 0 name)
        list(GET fields 1 arch)
        list(GET fields 2 package_version)
        ten_program_purl("${name}" "${arch}" "${package_version}" package_url)
        string(APPEND tools
            "      {\"type\": \"application\", \"bom-ref\": \"tool:${package_url}\", \"name\": \"${name}\", "
            "\"version\": \"${package_version}\", \"purl\": \"${package_url}\", ${debian}},\n")
        string(APPEND dependencies "    {\"ref\": \"tool:${package_url}\", \"dependsOn\": []},\n")
    endforeach()

    string(APPEND components "${libraries}")
    string(REGEX REPLACE ",\n$" "\n" components "${components}")
    string(REGEX REPLACE ",\n$" "\n" tools "${tools}")
    list(JOIN programs ", " programs)
    string(APPEND dependencies "    {\"ref\": \"release\", \"dependsOn\": [${programs}]}\n")
    string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)
    string(SHA256 identity "${components}${dependencies}")
    string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
        NAME "ten-program ${version} ${identity}" TYPE SHA1)
    file(WRITE "${folder}/${file}"
        "{\n"
        "  \"bomFormat\": \"CycloneDX\",\n"
        "  \"specVersion\": \"1.6\",\n"
        "  \"serialNumber\": \"urn:uuid:${serial}\",\n"
        "  \"version\": 1,\n"
        "  \"metadata\": {\n"
        "    \"timestamp\": \"${timestamp}\",\n"
        "    \"authors\": [${contact}],\n"
        "    \"manufacturer\": ${maintainer},\n"
        "    \"supplier\": ${maintainer},\n"
        "    \"tools\": {\"components\": [\n${tools}    ]},\n"
        "    \"component\": {\"type\": \"application\", \"bom-ref\": \"release\", \"name\": \"ten-program\", "
        "\"version\": \"${version}\", \"purl\": \"${release_purl}\", ${maker},\n"
        "      \"licenses\": [{\"license\": {\"id\": \"MIT\", \"acknowledgement\": \"declared\"}}]}\n"
        "  },\n"
        "  \"components\": [\n${components}  ],\n"
        "  \"dependencies\": [\n${dependencies}  ]\n"
        "}\n")
endfunction()
