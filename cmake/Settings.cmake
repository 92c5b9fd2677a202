# SPDX-License-Identifier: MIT
# ten_program_write_settings(FILE [CACHE] VAR...): writes FILE, a script
# that sets each VAR to the value it has here, whatever that holds: `;`,
# spaces, quotes, `$`.  With CACHE, it sets them in the cache, as an
# initial cache for `cmake -C FILE`.  Handed over otherwise, as a -D
# argument in a CMake list or a value that CPack writes into its
# configuration, a value would be cut at each `;` or broken by a quote.
# Each value stands in a bracket argument, which CMake reads as it is, with
# a bracket that no value can close early.  FILE is written only when its
# text changes, so that what depends on it is made again only then.
function(ten_program_write_settings file)
    set(in_cache FALSE)
    if(ARGV1 STREQUAL "CACHE")
        list(POP_FRONT ARGN)
        set(in_cache TRUE)
    endif()
    set(text "")
    foreach(var IN LISTS ARGN)
        set(value "${${var}}")
        set(level "")
        while(value MATCHES "]${level}(]|$)")
            string(APPEND level "=")
        endwhile()
        set(quoted "[${level}[${value}]${level}]")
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
    set(old "")
    if(EXISTS "${file}")
        file(READ "${file}" old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE "${file}" "${text}")
    endif()
endfunction()
