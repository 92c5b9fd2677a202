# SPDX-License-Identifier: MIT
# The tools that make the packages, each looked up once here and run by the
# path found: dpkg names the build's architecture, dpkg-architecture that
# of each program; dpkg-query finds what the static link took in (the notices,
# Built-Using, the .buildinfo); python3 asks it and writes the records;
# debhelper's dh_strip strips the Linux programs into their -dbgsym
# packages, dh_md5sums, dh_gencontrol (with dpkg-gencontrol) and
# dh_builddeb (with dpkg-deb) write the .deb packages; gzip
# compresses the man page and Debian's documentation; tar and zip write the
# archives; apt-ftparchive indexes the .deb packages as an apt repository.  git, when there is one, lists the source; osslsigncode signs
# the .exe, when the publisher asks.  Those missing of the first are in
# TEN_PROGRAM_MISSING_PACKAGING_TOOLS: the program still builds and tests,
# and the package command says what it lacks.

set(TEN_PROGRAM_MISSING_PACKAGING_TOOLS "")
foreach(tool IN ITEMS dpkg dpkg-architecture dpkg-query dpkg-gencontrol dpkg-deb dh_strip dh_md5sums dh_gencontrol
                      dh_builddeb gzip tar zip apt-ftparchive)
    string(TOUPPER "${tool}" name)
    string(MAKE_C_IDENTIFIER "${name}" name)
    find_program(TEN_PROGRAM_${name} ${tool} DOC "${tool}, for the packages")
    if(NOT TEN_PROGRAM_${name})
        list(APPEND TEN_PROGRAM_MISSING_PACKAGING_TOOLS ${tool})
    endif()
endforeach()
# The system's own Python, whose package a rebuild installs, before any
# other on PATH (a pyenv shim, a virtual environment's).
find_program(TEN_PROGRAM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH DOC "python3, which writes the release's records")
find_program(TEN_PROGRAM_PYTHON3 python3 DOC "python3, which writes the release's records")
if(NOT TEN_PROGRAM_PYTHON3)
    list(APPEND TEN_PROGRAM_MISSING_PACKAGING_TOOLS python3)
endif()
find_program(TEN_PROGRAM_GIT git DOC "git, to list the source archive's files")
find_program(TEN_PROGRAM_OSSLSIGNCODE osslsigncode DOC "osslsigncode, to sign ten-program.exe and test that")
