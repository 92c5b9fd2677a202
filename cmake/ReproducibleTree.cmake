# SPDX-License-Identifier: MIT
# Helpers for archives whose bytes depend only on their files and
# SOURCE_DATE_EPOCH, whoever makes them where: modes 0755 and 0644, owner
# root (0/0), members sorted by name, times at that date in UTC.

function(run_or_stop)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} failed (${status}):\n${errors}")
    endif()
endfunction()

# Fixed modes and times, those of SOURCE_DATE_EPOCH, for everything under
# TREE; FILES_VAR gets the regular files and links, sorted, relative to TREE.
function(normalize tree files_var)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
    list(SORT entries)
    set(files "")
    foreach(entry IN LISTS entries)
        set(path "${tree}/${entry}")
        if(IS_SYMLINK "${path}")
            list(APPEND files "${entry}")
        elseif(IS_DIRECTORY "${path}")
            file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        else()
            list(APPEND files "${entry}")
            execute_process(COMMAND test -x "${path}" RESULT_VARIABLE not_executable)
            if(not_executable EQUAL 0)
                file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            else()
                file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
            endif()
        endif()
    endforeach()
    file(CHMOD "${tree}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    run_or_stop(find "${tree}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +)
    set(${files_var} "${files}" PARENT_SCOPE)
endfunction()

# TREE's top-level entries, as a gzip-compressed tar file OUTPUT.
function(write_tar_gz tree output)
    file(GLOB top RELATIVE "${tree}" "${tree}/*")
    execute_process(
        COMMAND env LC_ALL=C tar --sort=name --format=gnu --owner=root:0 --group=root:0
                "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -C "${tree}" -cf - ${top}
        COMMAND gzip -9n
        OUTPUT_FILE "${output}" RESULTS_VARIABLE statuses)
    if(NOT statuses STREQUAL "0;0")
        message(FATAL_ERROR "tar or gzip failed (${statuses}) making ${output}")
    endif()
endfunction()
