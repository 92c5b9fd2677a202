# SPDX-License-Identifier: MIT
# ten_program_write_settings(FILE [CACHE] VAR...): writes FILE, a script
# that sets each VAR that is defined here to the value it has here, whatever that holds: `;`,
# spaces, quotes, `$`.  With CACHE, it sets them in the cache, as an
# initial cache for `cmake -C FILE`.  Handed over otherwise, as a -D
# argument in a CMake list or a value written into another tool's
# configuration, a value would be cut at each `;` or broken by a quote.
# Each value stands in a bracket argument, which CMake reads as it is.  FILE
# is written only when its text changes.
# ten_program_bracket(VALUE OUT): VALUE as a bracket argument that gives it
# back exactly, with a bracket that no value can close early.
function(ten_program_bracket value out)
    set(level "")
    while(value MATCHES "]${level}(]|$)")
        string(APPEND level "=")
    endwhile()
    set(${out} "[${level}[${value}]${level}]" PARENT_SCOPE)
endfunction()

function(ten_program_write_settings file)
    set(in_cache FALSE)
    if(ARGV1 STREQUAL "CACHE")
        list(POP_FRONT ARGN)
        set(in_cache TRUE)
    endif()
    set(text "")
    foreach(var IN LISTS ARGN)
        if(NOT DEFINED ${var})
            continue()
        endif()
        ten_program_bracket("${${var}}" quoted)
        if(in_cache)
            get_property(type CACHE "${var}" PROPERTY TYPE)
            if(NOT type OR type STREQUAL "UNINITIALIZED")
                set(type STRING)
            endif()
            string(APPEND text "set(${var} ${quoted} CACHE ${type} \"\" FORCE)\n")
        else()
            string(APPEND text "set(${var} ${quoted})\n")
        endif()
    endforeach()
    ten_program_write_if_changed("${file}" "${text}")
endfunction()

# ten_program_write_if_changed(FILE TEXT): FILE holds TEXT, written only when
# it held something else, so that what depends on it is made again only then.
function(ten_program_write_if_changed file text)
    set(old "")
    if(EXISTS "${file}")
        file(READ "${file}" old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE "${file}" "${text}")
    endif()
endfunction()

# ten_program_json(VALUE OUT): VALUE as a JSON string, whatever it holds.
function(ten_program_json value out)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# ten_program_json_set(OBJECT KEY VALUE [JSON]): the JSON object in the
# variable OBJECT gets KEY: VALUE, a string, or with JSON a JSON value.
# Each is a parameter of its own, so that a `;` in VALUE stays in it.
function(ten_program_json_set object key value)
    if(NOT (ARGC GREATER 3 AND ARGV3 STREQUAL "JSON"))
        ten_program_json("${value}" value)
    endif()
    if("${${object}}" STREQUAL "")
        set(${object} "{}")
    endif()
    string(JSON json SET "${${object}}" "${key}" "${value}")
    set(${object} "${json}" PARENT_SCOPE)
endfunction()
