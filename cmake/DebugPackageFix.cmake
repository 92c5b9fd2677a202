# SPDX-License-Identifier: MIT
# Run by cpack once it has made the .deb and its -dbgsym package.  CPack
# lists the -dbgsym package's file in md5sums by its path in the staging
# folder, so dpkg could never verify it; this rebuilds that package with
# the md5sums, modes and documentation link that Debian's own debug packages
# have.  dpkg-deb dates the members by SOURCE_DATE_EPOCH and sorts them.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
        continue()
    endif()
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
    endif()

    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
        file(MD5 "${tree}/${file}" sum)
        string(APPEND sums "${sum}  ${file}\n")
        file(CHMOD "${tree}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

    # Its documentation is the program's, as for every Debian -dbgsym package.
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)

    file(GLOB_RECURSE folders LIST_DIRECTORIES true "${tree}/*")
    foreach(folder IN LISTS folders ITEMS "${tree}")
        if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
            file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
    endforeach()
    file(CHMOD "${tree}/DEBIAN/md5sums" "${tree}/DEBIAN/control"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package}"
        OUTPUT_QUIET RESULT_VARIABLE status)
    file(REMOVE_RECURSE "${tree}")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb could not rebuild ${package}")
    endif()
endforeach()
