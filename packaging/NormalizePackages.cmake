# SPDX-License-Identifier: MIT
# Run by cpack once it has made a generator's packages.  CPack's archives
# carry what the builder's machine happens to have: folder modes from the
# umask, owner names and ids, members in the order the file system lists
# them, ZIP times in the local time zone, an Installed-Size that counts the
# file system's folder sizes, and a -dbgsym package whose md5sums name the
# staging folder; and CPack has no Built-Using.  Each package is unpacked
# and written again so that its bytes depend only on its files and
# SOURCE_DATE_EPOCH: modes 0755 and 0644, owner root (0/0), members sorted
# by name, times at that date in UTC.  dpkg-deb and GNU tar sort, set the
# owners and (tar) the times themselves; what they cannot do is done by
# hand (ReproducibleTree.cmake).

include("${CPACK_TEN_PROGRAM_SETTINGS}")
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleTree.cmake")

# A Debian package, with the md5sums and Installed-Size of its files as
# dpkg-gencontrol counts them: each file in KiB, rounded up, and 1 for each
# folder or link.
function(rebuild_deb package tree)
    run_or_stop("${TEN_PROGRAM_DPKG_DEB}" --raw-extract "${package}" "${tree}")
    file(RENAME "${tree}/DEBIAN" "${tree}.control")
    # The documentation of the debug symbols is the program's, as for every
    # Debian -dbgsym package.
    if(package MATCHES "-dbgsym_[^/]*$")
        file(MAKE_DIRECTORY "${tree}/usr/share/doc")
        file(CREATE_LINK "${CPACK_PACKAGE_NAME}"
            "${tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)
    endif()
    normalize("${tree}" files)
    # The debug symbols are data, not programs.
    file(GLOB_RECURSE symbols "${tree}/usr/lib/debug/*.debug")
    if(symbols)
        file(CHMOD ${symbols} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()

    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
    set(kib 0)
    set(sums "")
    foreach(entry IN LISTS entries)
        if(IS_DIRECTORY "${entry}" OR IS_SYMLINK "${entry}")
            math(EXPR kib "${kib} + 1")
        else()
            file(SIZE "${entry}" size)
            math(EXPR kib "${kib} + (${size} + 1023) / 1024")
        endif()
    endforeach()
    foreach(file IN LISTS files)
        if(NOT IS_SYMLINK "${tree}/${file}")
            file(MD5 "${tree}/${file}" sum)
            string(APPEND sums "${sum}  ${file}\n")
        endif()
    endforeach()
    file(WRITE "${tree}.control/md5sums" "${sums}")
    file(READ "${tree}.control/control" control)
    string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${kib}" control "${control}")
    # The program holds code of these source packages' libraries, linked
    # in statically; Debian's policy asks that the package say so.
    if(NOT package MATCHES "-dbgsym_[^/]*$")
        file(STRINGS "${TEN_PROGRAM_BUILT_USING_FILE}" built_using LIMIT_COUNT 1)
        if(NOT built_using)
            message(FATAL_ERROR "${TEN_PROGRAM_BUILT_USING_FILE} names no source package")
        endif()
        string(REPLACE "\nDescription:" "\nBuilt-Using: ${built_using}\nDescription:" control "${control}")
    endif()
    file(WRITE "${tree}.control/control" "${control}")
    file(RENAME "${tree}.control" "${tree}/DEBIAN")
    normalize("${tree}/DEBIAN" control_files)
    # Adding DEBIAN dated the top folder, the archive's ./, by the clock.
    # dpkg-deb only pulls back times later than SOURCE_DATE_EPOCH, so a
    # source date still to come would leave the build's time in the package.
    run_or_stop(touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${tree}")
    run_or_stop("${TEN_PROGRAM_DPKG_DEB}" --root-owner-group -Zxz --build "${tree}" "${package}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}" "${tree}.control")
    if(package MATCHES "\\.d?deb$")
        rebuild_deb("${package}" "${tree}")
    elseif(package MATCHES "\\.tar\\.gz$")
        file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${tree}")
        write_tar_gz("${tree}" "${package}")
    elseif(package MATCHES "\\.zip$")
        file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${tree}")
        normalize("${tree}" files)
        list(JOIN files "\n" names)
        file(WRITE "${tree}.names" "${names}\n")
        file(REMOVE "${package}")
        # -X: no owner, group or extra times; the DOS times are in UTC.
        execute_process(COMMAND env TZ=UTC "${TEN_PROGRAM_ZIP}" -X -D -9 -q "${package}" -@
            WORKING_DIRECTORY "${tree}" INPUT_FILE "${tree}.names" RESULT_VARIABLE status)
        file(REMOVE "${tree}.names")
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "zip failed (${status}) on ${package}")
        endif()
    else()
        message(FATAL_ERROR "No way to normalise ${package}")
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
