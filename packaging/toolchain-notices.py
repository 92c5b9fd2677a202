#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program's one file holds code of the toolchain's libraries: all it
uses when it is linked statically, their start files and static parts
when it is not.  From the link map this writes what a release must say of
them, found through dpkg (dpkg_facts.py) from the files the link took in:

  toolchain-notices.py LINK-MAP BUILD-DIR PLATFORM LINKAGE LICENCE-FILE OUTPUT-DIR TOOL...

  OUTPUT-DIR/THIRD-PARTY-NOTICES.txt  what is linked in, from which Debian
                                      package and version, each package's
                                      copyright file and the licences they
                                      refer to; LICENCE-FILE names the
                                      program's own licence as it ships
  OUTPUT-DIR/built-using              Debian's Built-Using field: the source
                                      packages and versions linked in
  OUTPUT-DIR/linked-packages          for the SBOM and the .buildinfo, the
  OUTPUT-DIR/linked-files             tables linked_members.py describes:
  OUTPUT-DIR/tool-packages            what is linked in, and the package of
                                      each TOOL (compiler, linker, ...) that
                                      made the bytes

Each linked file's licence is the one packaging/linked-licences.tsv gives
it; a member of a package whose copyright file is not machine-readable must
be one that packaging/linked-members.tsv names, or the build stops (the
test linked-licences reads both against the copyright files).  Objects
under BUILD-DIR are the program's own.  PLATFORM names the program in the
notices' title, as "Linux (x86_64)"; LINKAGE is static or
dynamic.  Every file is written whole or not at all, and only once every
fact is known.
"""

import os
import sys

# No compiled copy is left beside the module: the source folder of a build
# from a source archive goes whole into the source archive it makes.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dpkg_facts  # noqa: E402
import linked_members  # noqa: E402
from facts import Unknown  # noqa: E402

RULE = "=" * 78

STATIC = """Third-party notices for ten-program on {platform}

The program is under the MIT License (see {licence}).  It is linked
statically, so its one file also holds code from these libraries of the
toolchain it was built with, as the link took them in, each from a Debian
package of that version:

"""
DYNAMIC = """Third-party notices for ten-program on {platform}

The program is under the MIT License (see {licence}).  It is linked
dynamically, against the system's shared libraries, so its one file holds
code only from these start files and static parts of the libraries of the
toolchain it was built with, as the link took them in, each from a Debian
package of that version:

"""
GLIBC = """The GNU C Library is under the GNU Lesser General Public License 2.1 or
later, with parts under the BSD, ISC and other notices in its copyright
file below.  The LGPL lets you change the library and link the program
again with your version.  The complete source of this version of
ten-program, with its build scripts, is published with every release as
ten-program-<version>.tar.gz; built with the toolchain named above it gives
the same bytes, and built against a changed library it gives you the
relinked program.  The source of the library itself is Debian's (apt-get
source glibc) or the GNU project's (https://www.gnu.org/software/libc/).

"""
GCC = """GCC's libraries (libstdc++, libgcc and its start and end objects) are
under the GNU General Public License 3 or later with the GCC Runtime
Library Exception 3.1, which lets the program be distributed under terms of
its own.

"""
MINGW = """The MinGW-w64 runtime is under the Zope Public License 2.1, whose condition
2 requires this notice in binary distributions, with parts in the public
domain, the Lucent and David Gay notices for its gdtoa number conversion and
Keith Marshall's for its printf; its winpthreads library, which libstdc++
uses, is under the MinGW-w64 project's MIT licence, whose notice must be
included.  All are in its copyright file below.

"""


def python_files():
    """The interpreter and every module of its library that this run has
    loaded: a rebuild needs their packages to write the records again, and
    Debian's python3-minimal alone lacks some (shutil is libpython3-stdlib's).
    Run without site (python3 -S), the modules are the same on any machine."""
    own = os.path.dirname(os.path.abspath(__file__)) + os.sep
    files = {sys.executable}
    for module in list(sys.modules.values()):
        path = getattr(module, "__file__", None)
        if path and os.path.isabs(path) and not os.path.abspath(path).startswith(own):
            files.add(path)
    return sorted(files)


def write_whole(path, text):
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8", errors="surrogateescape") as out:
        out.write(text)
    os.replace(partial, path)


def notices(map_path, build_dir, platform, linkage, licence, output, tools):
    if linkage not in ("static", "dynamic"):
        raise Unknown("LINKAGE is static or dynamic, not %s" % linkage)
    own = tuple(folder.rstrip("/") + "/" for folder in {build_dir, os.path.realpath(build_dir)})
    rows, members_of = set(), {}
    for name, members in linked_members.linked(map_path).items():
        path = os.path.realpath(name)
        if not name.startswith("/") or path.startswith(own):
            continue
        try:
            package = dpkg_facts.owner(path)
        except Unknown as error:
            raise Unknown("%s, so the licence of %s is unknown" % (error, path))
        base = os.path.basename(path)
        members_of[path] = members or [base]
        rows.add((package, "%s (%d members)" % (base, len(members)) if members else base, path))
    rows = sorted(rows)
    member_table = linked_members.rows()

    built_using, sources_linked, listing, copyrights = set(), set(), [], set()
    tables = {name: set() for name in linked_members.COLUMNS}
    for package in sorted({row[0] for row in rows}):
        plain = package.split(":")[0]
        facts = dpkg_facts.fields(package, ["Version", "Architecture"])
        source, origins = linked_members.origins(package)
        if linked_members.CROSS_SOURCE.match(source):
            source += ", built from " + ", ".join(origins)
        built_using.update(origins)
        sources = {entry.split(" ")[0] for entry in origins}
        sources_linked.update(sources)
        mine = [row for row in rows if row[0] == package]
        copyright_file = "/usr/share/doc/%s/copyright" % plain
        if not os.access(copyright_file, os.R_OK):
            raise Unknown("%s has no readable %s" % (package, copyright_file))
        expressions = []
        # A copyright file that names no files by glob leaves each member
        # to the member table, reviewed against its text.
        by_table = not linked_members.machine_readable(copyright_file)
        for _, _, path in mine:
            base = os.path.basename(path)
            for member in members_of[path] if by_table else []:
                if not linked_members.member_rows(member_table, origins, base, member):
                    raise Unknown("%s names no %s of %s, from source package %s (linked from %s): review %s "
                                "and add it" % (os.path.basename(linked_members.MEMBERS), member, base,
                                                " ".join(sorted(sources)), package, copyright_file))
            expression = linked_members.licence_of(base, sources, package, copyright_file)
            tables["linked-files"].add((plain, path, expression))
            expressions.append(expression)
        expression = linked_members.licence_union(expressions)
        listing.append("- %s %s (source %s): %s\n  licence (SPDX): %s\n"
                       % (plain, facts["Version"], source, ", ".join(row[1] for row in mine), expression))
        copyrights.add(os.path.realpath(copyright_file))
        tables["linked-packages"].add((plain, facts["Architecture"], facts["Version"], expression, copyright_file))

    glibc = any(source.startswith("glibc") for source in sources_linked)
    gcc = any(source.startswith("gcc-") for source in sources_linked)
    text = (STATIC if linkage == "static" else DYNAMIC).format(platform=platform, licence=licence)
    text += "".join(listing) + "\n" + (GLIBC if glibc else "") + (GCC if gcc else "")
    text += MINGW if "mingw-w64" in sources_linked else ""
    text += ("What follows: each package's copyright file, as Debian ships it, then the\n"
             "full texts of the licences those files refer to.\n")
    appended = [("%s: %s" % (dpkg_facts.owner(path).split(":")[0], path), path) for path in sorted(copyrights)]
    appended += [(path, path) for path, used in (("/usr/share/common-licenses/LGPL-2.1", glibc),
                                                 ("/usr/share/common-licenses/GPL-3", gcc)) if used]
    for heading, path in appended:
        with open(path, encoding="utf-8", errors="surrogateescape") as appendix:
            text += "\n%s\n%s\n\n%s" % (RULE, heading, appendix.read())

    tables["tool-packages"] = dpkg_facts.tool_packages(tools + python_files())
    for name, table in tables.items():
        lines = sorted("\t".join(row) + "\n" for row in table)
        write_whole(os.path.join(output, name), "".join(lines))
    write_whole(os.path.join(output, "built-using"), ", ".join(sorted(built_using)) + "\n")
    write_whole(os.path.join(output, "THIRD-PARTY-NOTICES.txt"), text)


def main(arguments):
    if len(arguments) < 6:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        notices(*arguments[:6], tools=arguments[6:])
    except Unknown as error:
        print("toolchain-notices.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
