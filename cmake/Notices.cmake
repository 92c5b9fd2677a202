# SPDX-License-Identifier: MIT
# The notices that ship beside the program, made from its own link: the
# link map names every file the static link took in, and dpkg the Debian
# package, version and copyright file of each (packaging/toolchain-notices.py).
# The same query gives the .deb its Built-Using field and the .buildinfo
# the packages that made the bytes.  Without dpkg or python3 there is nothing
# to ask: the program still builds and tests, and an install and the
# package command say why they cannot run.  The target ten-program-notices writes them into the build's
# notices/ folder, which its property TEN_PROGRAM_NOTICES_DIR names:
#   THIRD-PARTY-NOTICES.txt, built-using, linked-packages, linked-files, tool-packages

if(NOT TEN_PROGRAM_DPKG_QUERY OR NOT TEN_PROGRAM_PYTHON3)
    message(WARNING "dpkg-query or python3 not found: no third-party notices, so `cmake --install` "
                    "refuses to install the program, and no packages; they are made on Debian or Ubuntu, "
                    "with python3 (tools/install-deps.sh --build installs it)")
    return()
endif()

get_filename_component(notices_dir "${TEN_PROGRAM_NOTICES}" DIRECTORY)
set(link_map "${PROJECT_BINARY_DIR}/ten-program.map")
target_link_options(ten-program PRIVATE "-Wl,-Map=${link_map}")

# The tools that turn the source into the program's bytes, for the build
# record (the notices step adds the Python that runs it); what a compiler
# cannot name is left out.
set(tools "${CMAKE_CXX_COMPILER}" "${TEN_PROGRAM_PYTHON3}")
foreach(program IN ITEMS cc1plus collect2 as ld)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-prog-name=${program}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT IS_ABSOLUTE "${path}")
        find_program(path_${program} NAMES "${path}" NO_CACHE)
        set(path "${path_${program}}")
    endif()
    if(path AND EXISTS "${path}")
        list(APPEND tools "${path}")
    endif()
endforeach()
foreach(tool IN ITEMS CMAKE_STRIP CMAKE_OBJCOPY CMAKE_RC_COMPILER TEN_PROGRAM_DPKG_ARCHITECTURE)
    if(${tool} AND EXISTS "${${tool}}")
        list(APPEND tools "${${tool}}")
    endif()
endforeach()
# And, in the build that holds the others, what builds them; the package
# step names its own tools (packaging/make_release.py).
if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND tools "${CMAKE_COMMAND}" "${CMAKE_MAKE_PROGRAM}")
endif()

# The notices name the licence file as the package does, and say how the
# program was linked, as it was.
if(WIN32)
    set(licence_file LICENSE.txt)
else()
    set(licence_file LICENSE)
endif()
get_target_property(static_pie ten-program TEN_PROGRAM_STATIC_PIE)
if(MINGW OR static_pie)
    set(linkage static)
else()
    set(linkage dynamic)
endif()
# What dpkg says changes when a package is installed, upgraded, removed or
# diverted: the notices are then made again, and with them every record.
set(dpkg_database "/var/lib/dpkg")
if(DEFINED ENV{DPKG_ADMINDIR})
    set(dpkg_database "$ENV{DPKG_ADMINDIR}")
endif()
set(dpkg_state "")
foreach(file IN ITEMS status diversions)
    if(EXISTS "${dpkg_database}/${file}")
        list(APPEND dpkg_state "${dpkg_database}/${file}")
    endif()
endforeach()
set(notices "${TEN_PROGRAM_NOTICES}")
add_custom_command(
    OUTPUT "${notices}" "${notices_dir}/built-using"
           "${notices_dir}/linked-packages" "${notices_dir}/linked-files" "${notices_dir}/tool-packages"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${notices_dir}"
    COMMAND "${CMAKE_COMMAND}" -E env "DPKG_QUERY=${TEN_PROGRAM_DPKG_QUERY}"
            "${TEN_PROGRAM_PYTHON3}" -I -S "${PROJECT_SOURCE_DIR}/packaging/toolchain-notices.py" "${link_map}"
            "${PROJECT_BINARY_DIR}" "${CMAKE_SYSTEM_NAME} (${CMAKE_SYSTEM_PROCESSOR})" ${linkage} ${licence_file}
            "${notices_dir}" ${tools}
    DEPENDS ten-program "${PROJECT_SOURCE_DIR}/packaging/toolchain-notices.py"
            "${PROJECT_SOURCE_DIR}/packaging/dpkg_facts.py" "${PROJECT_SOURCE_DIR}/packaging/linked_members.py"
            "${PROJECT_SOURCE_DIR}/packaging/linked-members.tsv"
            "${PROJECT_SOURCE_DIR}/packaging/linked-licences.tsv" ${dpkg_state}
    COMMENT "Finding what the link took in, for the third-party notices"
    VERBATIM)
add_custom_target(ten-program-notices ALL DEPENDS "${notices}")
set_target_properties(ten-program-notices PROPERTIES TEN_PROGRAM_NOTICES_DIR "${notices_dir}")

if(WIN32)
    install(FILES "${notices}" DESTINATION .)
else()
    install(FILES "${notices}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
