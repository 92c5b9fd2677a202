#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the third-party notices that ship beside each binary, from the
# copyright files of the Debian toolchain packages whose code the static
# links take in.  Run it again when the toolchain changes:
#
#   packaging/make-notices.sh
set -eu
cd "$(dirname "$0")"
doc=/usr/share/doc
licenses=/usr/share/common-licenses

# section TITLE FILE: one notice, under a rule, as the package states it.
section() {
    printf '\n%s\n%s\n\n' "==============================================================================" "$1"
    cat "$2"
}

relinking='The GNU Lesser General Public License lets you change the library and link
the program again with your version.  The complete source of this version
of ten-program, with its build scripts, is published with every release
as ten-program-<version>.tar.gz (its package command makes that archive);
built with the same toolchain it gives the same bytes, and built against a
changed library it gives you the relinked program.  The source of the library itself is Debian'\''s (apt-get
source glibc) or the GNU project'\''s (https://www.gnu.org/software/libc/).'

{
    cat <<NOTICE
Third-party notices for ten-program on Linux (x86-64)

The program ten-program is under the MIT License (see LICENSE).  It is
linked statically, so its one file also holds code from these libraries of
the toolchain it was built with (Debian 12):

- the GNU C Library 2.36 (libc.a: start-up, stdio, strings, errno texts),
  from Debian's libc6-dev, under the GNU Lesser General Public License 2.1
  or later, with parts under the BSD, ISC and other notices below;
- GCC 12's C++ library (libstdc++.a: the streams) and support libraries
  (libgcc.a, libgcc_eh.a, crtbeginS.o, crtendS.o), from Debian's
  libstdc++-12-dev and libgcc-12-dev, whose copyright is gcc-12-base's:
  the GNU General Public License 3 or later with the GCC Runtime Library
  Exception 3.1, which lets the program be distributed under terms of its
  own.

$relinking

What follows: each package's copyright file, as Debian ships it, then the
full texts of the licences those files refer to.
NOTICE
    section "The GNU C Library: $doc/libc6-dev/copyright" "$doc/libc6-dev/copyright"
    section "GCC 12 (libstdc++, libgcc): $doc/gcc-12-base/copyright" "$doc/gcc-12-base/copyright"
    section "GNU Lesser General Public License 2.1 ($licenses/LGPL-2.1)" "$licenses/LGPL-2.1"
    section "GNU General Public License 3 ($licenses/GPL-3)" "$licenses/GPL-3"
} >THIRD-PARTY-NOTICES-linux.txt

{
    cat <<'NOTICE'
Third-party notices for ten-program on Windows (x86-64)

The program ten-program.exe is under the MIT License (see LICENSE.txt).  It
is linked statically, so that it needs no DLL that Windows lacks; its one
file also holds code from these libraries of the MinGW-w64 toolchain it was
built with (Debian 12):

- the MinGW-w64 runtime (crt2.o, libmingw32.a, libmingwex.a with its gdtoa
  number conversion and printf code, libmsvcrt.a), from Debian's
  mingw-w64-x86-64-dev: the Zope Public License 2.1, whose condition 2
  requires this notice in binary distributions, and for gdtoa the Lucent
  and David Gay notices below;
- winpthreads (7 objects of libpthread.a: its mutexes, condition variables
  and thread support, which libstdc++ uses), from the same package, under
  the MinGW-w64 project's MIT licence ("expat" below), whose notice must be
  included;
- GCC 12's C++ library (libstdc++.a) and support libraries (libgcc.a,
  libgcc_eh.a, crtbegin.o, crtend.o), from Debian's
  g++-mingw-w64-x86-64-posix, whose copyright is gcc-mingw-w64-base's: the
  GNU General Public License 3 or later with the GCC Runtime Library
  Exception 3.1, which lets the program be distributed under terms of its
  own.

What follows: each package's copyright file, as Debian ships it, then the
full text of the licence they refer to for GCC.
NOTICE
    section "MinGW-w64 runtime and winpthreads: $doc/mingw-w64-x86-64-dev/copyright" "$doc/mingw-w64-x86-64-dev/copyright"
    section "GCC 12 for MinGW-w64 (libstdc++, libgcc): $doc/gcc-mingw-w64-base/copyright" "$doc/gcc-mingw-w64-base/copyright"
    section "GNU General Public License 3 ($licenses/GPL-3)" "$licenses/GPL-3"
} >THIRD-PARTY-NOTICES-windows.txt
