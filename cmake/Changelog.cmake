# SPDX-License-Identifier: MIT
# ten_program_read_changelog(FILE PREFIX): the entries of FILE, a
# CHANGELOG.md.  Each "## VERSION (YYYY-MM-DD)" heading starts an entry,
# "- " starts an item in it, and a line indented by two spaces or more goes
# on with the item; blank lines part them, and what comes before the first
# heading is the page's own.  PREFIX_VERSIONS gets the versions, in the
# file's order; PREFIX_<VERSION>_DATE its date, YYYY-MM-DD; and
# PREFIX_<VERSION>_TEXT its items, each line ended by a newline, an item's
# first line as "- TEXT" and each line that goes on as "  TEXT".
#
# The configure step takes the man page's date from it, and the package
# command the Debian changelog, so that the two cannot read the page
# differently.  A heading of another form or with no such day, a version
# twice, or a line in an entry that is none of these stops, naming its
# line: the Debian changelog would otherwise carry no date, or leave that
# line out.

function(ten_program_read_changelog file prefix)
    file(READ "${file}" rest)
    set(versions "")
    set(version "")
    set(number 0)
    while(NOT rest STREQUAL "")
        # One line at a time by position: as a CMake list, a line's ";" or
        # "[" would split or join lines.
        string(FIND "${rest}" "\n" end)
        if(end EQUAL -1)
            set(line "${rest}")
            set(rest "")
        else()
            string(SUBSTRING "${rest}" 0 ${end} line)
            math(EXPR end "${end} + 1")
            string(SUBSTRING "${rest}" ${end} -1 rest)
        endif()
        math(EXPR number "${number} + 1")
        set(where "${file}:${number}")

        if(line MATCHES "^## ")
            if(NOT line MATCHES "^## ([^ \t]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
                message(FATAL_ERROR "${where}: \"${line}\" is no heading \"## VERSION (YYYY-MM-DD)\"")
            endif()
            set(version "${CMAKE_MATCH_1}")
            set(year "${CMAKE_MATCH_2}")
            set(month "${CMAKE_MATCH_3}")
            set(day "${CMAKE_MATCH_4}")
            set(lengths 31 28 31 30 31 30 31 31 30 31 30 31)
            math(EXPR by_4 "${year} % 4")
            math(EXPR by_100 "${year} % 100")
            math(EXPR by_400 "${year} % 400")
            if(by_4 EQUAL 0 AND (NOT by_100 EQUAL 0 OR by_400 EQUAL 0))
                list(REMOVE_AT lengths 1)
                list(INSERT lengths 1 29)
            endif()
            if(month LESS 1 OR month GREATER 12)
                set(length 0)
            else()
                math(EXPR index "${month} - 1")
                list(GET lengths ${index} length)
            endif()
            if(day LESS 1 OR day GREATER length)
                message(FATAL_ERROR "${where}: ${year}-${month}-${day}, the date of ${version}, is no day there was")
            endif()
            if(version IN_LIST versions)
                message(FATAL_ERROR "${where}: a second heading for ${version}")
            endif()
            list(APPEND versions "${version}")
            set(${prefix}_${version}_DATE "${year}-${month}-${day}" PARENT_SCOPE)
            set(text_${version} "")
        elseif(version STREQUAL "" OR line MATCHES "^[ \t]*$")
            # The page's title and introduction, and the space between items.
        elseif(line MATCHES "^- ")
            string(APPEND text_${version} "${line}\n")
        elseif(line MATCHES "^  +([^ ].*)$")
            string(APPEND text_${version} "  ${CMAKE_MATCH_1}\n")
        else()
            message(FATAL_ERROR "${where}: \"${line}\" is neither an item (\"- \") "
                                "nor a line of one (indented by two spaces)")
        endif()
    endwhile()
    foreach(version IN LISTS versions)
        set(${prefix}_${version}_TEXT "${text_${version}}" PARENT_SCOPE)
    endforeach()
    set(${prefix}_VERSIONS "${versions}" PARENT_SCOPE)
endfunction()

# ten_program_debian_changelog(CHANGELOG NAME MAINTAINER OUT): CHANGELOG, a
# CHANGELOG.md, as the Debian changelog of the source package NAME, each
# entry signed by MAINTAINER on its day at midnight UTC.
function(ten_program_debian_changelog changelog name maintainer out)
    ten_program_read_changelog("${changelog}" entry)
    set(result "")
    foreach(version IN LISTS entry_VERSIONS)
        execute_process(COMMAND env LC_ALL=C date -u -d "${entry_${version}_DATE}" "+%a, %d %b %Y %T +0000"
            OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "date cannot read ${entry_${version}_DATE}, the day of ${version} in ${changelog}")
        endif()
        set(text "\n${entry_${version}_TEXT}")
        string(REPLACE "\n  " "\n    " text "${text}")
        string(REPLACE "\n- " "\n  * " text "${text}")
        if(NOT result STREQUAL "")
            string(APPEND result "\n")
        endif()
        string(APPEND result "${name} (${version}) unstable; urgency=medium\n${text}\n -- ${maintainer}  ${date}\n")
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()
