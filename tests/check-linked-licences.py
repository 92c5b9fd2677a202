#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Each file a link took in has, in the notices, a licence expression that
# holds every licence its package's copyright file gives the members the
# link took from it, and the notices hold the text of each LicenseRef- one.
#
#   check-linked-licences.py PLATFORM=BUILD-DIR=DWARF-READER...
#
# BUILD-DIR holds the platform's link map (ten-program.map) and notices;
# DWARF-READER is the objdump or readelf that reads its objects' debug
# information.
#
# Which copyright-file part covers a member is found from the member's
# source file.  A machine-readable copyright file names its files by glob,
# relative to the source tree: a member's source is the name its debug
# information gives its compilation unit, which the package's build writes
# relative to that tree ("./mingw-w64-crt/gdtoa/strtodnrp.c"); an absolute
# name, or none, is no answer, and the member must then be one that
# packaging/linked-members.tsv names, with the source file it is made from.
# The part that covers that file is the last whose globs match it, as the
# format says, and with it every earlier part that names the file exactly,
# not by a wildcard: a maintainer who lists a file under a licence and
# later under a wider glob means both (mingw-w64's mingw_pformat.c, under
# Lucent's notice and Keith Marshall's).  Members of an archive that share
# a name are all read: the map cannot say which one the link took.
#
# A copyright file in free text has no globs: each member must be one that
# linked-members.tsv names, and each row's words are found in that file, or
# the row names ("source: ...") the file in the source package whose own
# header gives the member its licence, as a review of that source found it.

import collections
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "packaging"))
import linked_members  # noqa: E402
from debian import copyright as dep5  # noqa: E402

# Licence names of Debian's copyright format that SPDX spells otherwise;
# any other is a LicenseRef- (linked_members.licence_ref).
SPDX = {"expat": "MIT", "BSD-3-clause": "BSD-3-Clause", "BSD-3-clause-Berkeley": "BSD-3-Clause",
        "BSD-2-clause": "BSD-2-Clause",
        "BSD-2-clause-NetBSD": "BSD-2-Clause", "GPL-2+": "GPL-2.0-or-later", "GPL-3+": "GPL-3.0-or-later",
        "LGPL-2+": "LGPL-2.0-or-later", "LGPL-2.1+": "LGPL-2.1-or-later", "ZPL-2.1": "ZPL-2.1", "ISC": "ISC"}

problems = []
# How a row of linked-members.tsv names the source file whose header it
# read the member's licence from.
REVIEWED_SOURCE = "source: "


def spdx(name):
    if name in SPDX:
        return SPDX[name]
    if re.fullmatch(r"[A-Za-z0-9.-]+", name):
        return linked_members.licence_ref(name)
    raise linked_members.Unknown("the copyright file's licence %r has no SPDX id" % name)


def words(text):
    """TEXT's words, as a copyright file's text is the same in the file and
    as python-debian reads it, which drops the lone dots of blank lines."""
    return " ".join(word for word in text.split() if word != ".")


def read_table(path):
    rows = {}
    with open(path, encoding="utf-8") as text:
        for line in text:
            columns = line.rstrip("\n").split("\t")
            rows[columns[1] if len(columns) == 3 else columns[0]] = columns
    return rows


def compile_units(reader, path):
    """The source file of each member of PATH (an archive, or an object as
    its own member), by its debug information."""
    if os.path.basename(reader).endswith("readelf"):
        command = [reader, "--debug-dump=info", "--dwarf-depth=1", path]
    else:
        command = [reader, "--dwarf=info", "--dwarf-depth=1", path]
    done = subprocess.run(command, capture_output=True, text=True, errors="surrogateescape",
                          env=dict(os.environ, LC_ALL="C"))
    if done.returncode != 0:
        raise linked_members.Unknown("%s failed (status %d): %s" % (" ".join(command), done.returncode,
                                                                 done.stderr.strip()))
    units, member, in_unit = collections.defaultdict(set), os.path.basename(path), False
    for line in done.stdout.splitlines():
        header = re.match(r"^(?:File: (.*)|(\S.*?):\s+file format )", line)
        if header:
            name = header.group(1) or header.group(2)
            inner = re.search(r"\(([^()]*)\)$", name)
            member = inner.group(1) if inner else os.path.basename(name)
            continue
        if "DW_TAG_compile_unit" in line:
            in_unit = True
            continue
        name = re.search(r"DW_AT_name\s*:\s*(?:\([^)]*\):\s*)?(.*?)\s*$", line)
        if in_unit and name:
            source = name.group(1)
            if not os.path.isabs(source):
                units[member].add(source[2:] if source.startswith("./") else source)
            in_unit = False
    return units


def dep5_licences(parsed, source):
    paragraphs = list(parsed.all_files_paragraphs())
    governing = parsed.find_files_paragraph(source)
    covering = [p for p in paragraphs if p is governing or source in p.files]
    names = set()
    for paragraph in covering:
        names.update(re.split(r" (?:and|or) ", paragraph.license.synopsis))
    return {spdx(name) for name in names}


def licence_text(parsed, name):
    for paragraph in parsed.all_paragraphs():
        licence = getattr(paragraph, "license", None)
        if licence is not None and licence.synopsis == name and licence.text.strip():
            return licence.text
    return None


def check(platform, build_dir, reader, table):
    linked = linked_members.linked(os.path.join(build_dir, "ten-program.map"))
    notices = os.path.join(build_dir, "notices")
    files = read_table(os.path.join(notices, "linked-files"))
    packages = read_table(os.path.join(notices, "linked-packages"))
    with open(os.path.join(notices, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8", errors="surrogateescape") as t:
        notice_words = words(t.read())
    own = tuple(folder.rstrip("/") + "/" for folder in {build_dir, os.path.realpath(build_dir)})
    found = collections.defaultdict(lambda: collections.defaultdict(int))
    sources_of, parsed_of, text_of = {}, {}, {}
    for name, members in sorted(linked.items()):
        path = os.path.realpath(name)
        if not name.startswith("/") or path.startswith(own):
            continue
        if path not in files:
            problems.append("%s: %s was linked but the notices' linked-files does not name it" % (platform, path))
            continue
        package, _, expression = files[path]
        copyright_file = packages[package][4]
        if package not in sources_of:
            sources_of[package] = linked_members.origins(package)[1]
            with open(copyright_file, encoding="utf-8", errors="surrogateescape") as t:
                text_of[package] = t.read()
            parsed_of[package] = None
            if linked_members.machine_readable(copyright_file):
                with open(copyright_file, encoding="utf-8", errors="surrogateescape") as t:
                    parsed_of[package] = dep5.Copyright(t, strict=False)
        parsed, base = parsed_of[package], os.path.basename(path)
        allowed = linked_members.terms(expression)
        units = compile_units(reader, path) if parsed else {}
        for member in sorted(set(members or [base])):
            where = "%s(%s)" % (base, member) if members else base
            rows = linked_members.member_rows(table, sources_of[package], base, member)
            given = []
            if parsed:
                from_rows = [(row[4], row[3]) for row in rows]
                for source in sorted(units.get(member, ())) or [source for source, _ in from_rows]:
                    given.append((source, dep5_licences(parsed, source)))
                for source, licence in from_rows:
                    if not units.get(member) and linked_members.terms(licence) != dep5_licences(parsed, source):
                        problems.append("%s: %s gives %s the licence %s, but %s gives %s %s" % (
                            platform, os.path.basename(linked_members.MEMBERS), where, licence, copyright_file,
                            source, " AND ".join(sorted(dep5_licences(parsed, source)))))
                if not given:
                    problems.append("%s: %s records no source file of its own and %s names none for it"
                                    % (platform, where, os.path.basename(linked_members.MEMBERS)))
            else:
                for row in rows:
                    if row[4].startswith(REVIEWED_SOURCE):
                        given.append((row[4][len(REVIEWED_SOURCE):], linked_members.terms(row[3])))
                        continue
                    if words(row[4]) not in words(text_of[package]):
                        problems.append("%s: %s names %s under %s, by words that %s does not hold: %s" % (
                            platform, os.path.basename(linked_members.MEMBERS), where, row[3], copyright_file,
                            row[4]))
                    given.append(("its copyright file's part \"%s\"" % row[4], linked_members.terms(row[3])))
                if not rows:
                    problems.append("%s: %s names no row for %s, whose copyright file %s is not machine-readable"
                                    % (platform, os.path.basename(linked_members.MEMBERS), where, copyright_file))
            for source, licences in given:
                for licence in sorted(licences):
                    found[base][licence] += 1
                    if licence not in allowed:
                        problems.append("%s: %s, from %s, is under %s, which %s's expression in the notices "
                                        "lacks: %s" % (platform, where, source, licence, base, expression))
        for licence in sorted(term for term in allowed if term.startswith("LicenseRef-")):
            name = linked_members.licence_ref_name(licence)
            text = licence_text(parsed, name) if parsed and name else None
            if text is None or words(text) not in notice_words:
                problems.append("%s: the notices do not hold the text of %s, which %s's expression names"
                                % (platform, licence, base))
    for base in sorted(found):
        print("%s: %s: %s" % (platform, base, ", ".join("%s (%d)" % item for item in sorted(found[base].items()))))


def main(arguments):
    if not arguments:
        print("usage: check-linked-licences.py PLATFORM=BUILD-DIR=DWARF-READER...", file=sys.stderr)
        return 2
    table = linked_members.rows()
    for argument in arguments:
        platform, build_dir, reader = argument.split("=", 2)
        check(platform, build_dir, reader, table)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except linked_members.Unknown as error:
        print("check-linked-licences.py: %s" % error, file=sys.stderr)
        sys.exit(1)
