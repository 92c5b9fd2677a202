# SPDX-License-Identifier: MIT
# ten_program_debian_packages(STAGED WORK RELEASE_DIR DEBUG_FILE BUILD_ID OUT_DEB OUT_DBGSYM):
# writes a Linux program's .deb and its -dbgsym package into RELEASE_DIR
# with dpkg-deb, from STAGED, the build's install (its program stripped),
# and DEBUG_FILE, the symbols stripped from it, which gdb finds by
# BUILD_ID under /usr/lib/debug/.build-id/.  WORK, a new folder, gets the
# two trees and the debian/ folder beside them; OUT_DEB and OUT_DBGSYM get
# the packages' file names.  Reads the platform's description
# (program-packages.cmake) and the publisher's settings
# (package-settings.cmake) from the caller's scope.
#
# What dpkg-deb leaves to the packager is done here as debhelper has it
# done: dpkg-gencontrol writes each control file, called as dh_gencontrol
# calls it, from the fields of control, beside this file, and the Debian
# changelog, in a debian/ folder beside the trees; then the md5sums of the
# files, as dh_md5sums writes them.

set(TEN_PROGRAM_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/Changelog.cmake")

function(ten_program_gzip source target)
    execute_process(COMMAND "${TEN_PROGRAM_GZIP}" -9n -c "${source}"
        OUTPUT_FILE "${target}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${source}")
    endif()
endfunction()

# debian_changelog(CHANGELOG NAME MAINTAINER OUT): CHANGELOG, a
# CHANGELOG.md, as the Debian changelog of the source package NAME, each
# entry signed by MAINTAINER on its day at midnight UTC.
function(debian_changelog changelog name maintainer out)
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

# write_deb(TREE OUTPUT OPTION...): TREE as the package OUTPUT, its control
# file written by dpkg-gencontrol, given the OPTIONs, with the Installed-Size
# it counts of TREE, and then the md5sums of its files.
function(write_deb tree output)
    normalize("${tree}" files)
    # dh_gencontrol makes DEBIAN before dpkg-gencontrol counts the tree.
    file(MAKE_DIRECTORY "${tree}/DEBIAN")
    get_filename_component(work "${tree}" DIRECTORY)
    execute_process(COMMAND env LC_ALL=C "DEB_HOST_ARCH=${TEN_PROGRAM_DEBIAN_ARCHITECTURE}"
            "${TEN_PROGRAM_DPKG_GENCONTROL}" -O "-P${tree}" ${ARGN}
        WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE control ERROR_VARIABLE errors RESULT_VARIABLE status)
    # A warning is a field left out or a value not as meant.
    if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
        message(FATAL_ERROR "dpkg-gencontrol could not write the control file of ${output} (${status}):\n${errors}")
    endif()
    set(sums "")
    foreach(file IN LISTS files)
        if(NOT IS_SYMLINK "${tree}/${file}")
            file(MD5 "${tree}/${file}" sum)
            string(APPEND sums "${sum}  ${file}\n")
        endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    normalize("${tree}/DEBIAN" control_files)
    # Adding DEBIAN dated the top folder, the archive's ./, by the clock.
    # dpkg-deb only pulls back times later than SOURCE_DATE_EPOCH, so a
    # source date still to come would leave the build's time in the package.
    run_or_stop(touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${tree}")
    run_or_stop("${TEN_PROGRAM_DPKG_DEB}" --root-owner-group -Zxz --build "${tree}" "${output}")
endfunction()

# ten_program_debug_path(BUILD_ID OUT): OUT gets where a -dbgsym package
# holds the debug symbols of the program of BUILD_ID, from its root.
function(ten_program_debug_path build_id out)
    string(SUBSTRING "${build_id}" 0 2 id_folder)
    string(SUBSTRING "${build_id}" 2 -1 id_file)
    set(${out} "usr/lib/debug/.build-id/${id_folder}/${id_file}.debug" PARENT_SCOPE)
endfunction()

function(ten_program_debian_packages staged work release_dir debug_file build_id out_deb out_dbgsym)
    set(name "${TEN_PROGRAM_PACKAGE_NAME}")
    set(version "${TEN_PROGRAM_PACKAGE_VERSION}")
    set(architecture "${TEN_PROGRAM_DEBIAN_ARCHITECTURE}")

    # The program's package: the install under /usr, with the files that
    # Debian's policy asks of a package.
    set(tree "${work}/deb")
    file(COPY "${staged}/" DESTINATION "${tree}/usr")
    set(doc "${tree}/usr/${TEN_PROGRAM_DOCDIR}")
    file(COPY_FILE "${TEN_PROGRAM_DEBIAN_DIR}/copyright" "${doc}/copyright")
    debian_changelog("${TEN_PROGRAM_SOURCE_DIR}/CHANGELOG.md" "${name}" "${TEN_PROGRAM_MAINTAINER}" changelog)
    file(WRITE "${work}/debian/changelog" "${changelog}")
    ten_program_gzip("${work}/debian/changelog" "${doc}/changelog.gz")
    ten_program_gzip("${doc}/THIRD-PARTY-NOTICES.txt" "${doc}/THIRD-PARTY-NOTICES.txt.gz")
    # Debian compresses documentation over 4 KiB.
    file(SIZE "${doc}/README.md" readme_size)
    if(readme_size GREATER 4096)
        ten_program_gzip("${doc}/README.md" "${doc}/README.md.gz")
        file(REMOVE "${doc}/README.md")
    endif()
    # The copyright file holds the licence, as Debian wants it.
    file(REMOVE "${doc}/THIRD-PARTY-NOTICES.txt" "${doc}/LICENSE")
    file(MAKE_DIRECTORY "${tree}/usr/share/lintian/overrides")
    file(COPY_FILE "${TEN_PROGRAM_DEBIAN_DIR}/lintian-overrides" "${tree}/usr/share/lintian/overrides/${name}")

    # The program holds code of these source packages' libraries, linked in
    # statically; Debian's policy asks that the package say so.
    file(STRINGS "${TEN_PROGRAM_BUILT_USING_FILE}" built_using LIMIT_COUNT 1)
    if(NOT built_using)
        message(FATAL_ERROR "${TEN_PROGRAM_BUILT_USING_FILE} names no source package")
    endif()
    configure_file("${TEN_PROGRAM_DEBIAN_DIR}/control" "${work}/debian/control" @ONLY)
    set(deb "${name}_${version}_${architecture}.deb")
    write_deb("${tree}" "${release_dir}/${deb}" "-p${name}")

    # Its debug symbols, found by the program's build ID, and the program's
    # documentation, as for every Debian -dbgsym package.
    set(tree "${work}/dbgsym")
    ten_program_debug_path("${build_id}" debug_path)
    set(symbols "${tree}/${debug_path}")
    get_filename_component(symbols_folder "${symbols}" DIRECTORY)
    file(MAKE_DIRECTORY "${symbols_folder}" "${tree}/usr/share/doc")
    file(COPY_FILE "${debug_file}" "${symbols}")
    # The debug symbols are data, not programs.
    file(CHMOD "${symbols}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(CREATE_LINK "${name}" "${tree}/usr/share/doc/${name}-dbgsym" SYMBOLIC)
    # Named as Debian's debhelper names one, a .deb: the .ddeb name and its
    # Package-Type are Ubuntu's.
    set(dbgsym "${name}-dbgsym_${version}_${architecture}.deb")
    # As dh_gencontrol has it for a debug package: the program's own
    # fields, but those of its relations, and a few of a debug package's.
    write_deb("${tree}" "${release_dir}/${dbgsym}" "-p${name}" "-DPackage=${name}-dbgsym"
        -UPre-Depends -URecommends -USuggests -UEnhances -UProvides -UEssential -UConflicts -UReplaces
        -UBreaks -UHomepage -UImportant -UProtected -UBuilt-Using -UMulti-Arch -DPriority=optional
        -DAuto-Built-Package=debug-symbols "-DDepends=${name} (= \${binary:Version})"
        "-DDescription=debug symbols for ${name}" "-DBuild-Ids=${build_id}" -DSection=debug)
    set(${out_deb} "${deb}" PARENT_SCOPE)
    set(${out_dbgsym} "${dbgsym}" PARENT_SCOPE)
endfunction()
