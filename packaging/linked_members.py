# SPDX-License-Identifier: MIT
"""The members a link took in, and what packaging/linked-members.tsv and
packaging/linked-licences.tsv say of them, read one way for the notices
(toolchain-notices.py), for the package step, which refuses a member that
no review names (make_release.py), and for the check of their licences
(tests/check-linked-licences.py); and the tables the notices step leaves
for the records (release.py)."""

import collections
import fnmatch
import os
import re
import subprocess

import dpkg_facts
from facts import Unknown

MEMBERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "linked-members.tsv")
LICENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "linked-licences.tsv")
CROSS_SOURCE = re.compile(r"^(cross-toolchain-base|cross-toolchain-base-ports|.*-cross|.*-cross-ports)$")


# The tables of a build's notices folder, tab-separated, by their columns:
# linked-packages (name, architecture, version, the SPDX licence of what it
# contributes, its copyright file), linked-files (the package's name, the
# path, its licence) and tool-packages (name, architecture, version).
COLUMNS = {"linked-packages": 5, "linked-files": 3, "tool-packages": 3}
# A copyright file's licence that SPDX does not list is named by its key in
# ScanCode's licence database where that has one, else as this project's
# own: the two forms of LicenseRef- that BSI TR-03183-2 allows.
SCANCODE_KEYS = {"public-domain": "public-domain"}
OWN_REF = "LicenseRef-ten-program-"
SCANCODE_REF = "LicenseRef-scancode-"


def licence_ref(name):
    """The LicenseRef- id of the copyright file's licence NAME."""
    return SCANCODE_REF + SCANCODE_KEYS[name] if name in SCANCODE_KEYS else OWN_REF + name


def licence_ref_name(ref):
    """The copyright file's name of the licence whose id is REF."""
    by_key = {key: name for name, key in SCANCODE_KEYS.items()}
    if ref.startswith(SCANCODE_REF) and ref[len(SCANCODE_REF):] in by_key:
        return by_key[ref[len(SCANCODE_REF):]]
    if ref.startswith(OWN_REF):
        return ref[len(OWN_REF):]
    return None


def read_table(folder, name):
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as text:
        rows = [tuple(line.rstrip("\n").split("\t")) for line in text]
    for row in rows:
        if len(row) != COLUMNS[name]:
            raise Unknown("%s: a line has %d fields, not %d: %r" % (path, len(row), COLUMNS[name], "\t".join(row)))
    return rows


def licence_union(expressions):
    """One expression that holds each licence of EXPRESSIONS once: the
    licence of a package from its files', of a program from its parts'."""
    terms = set()
    for expression in expressions:
        if " OR " in expression:
            terms.add("(%s)" % expression)
        else:
            terms.update(expression.split(" AND "))
    return " AND ".join(sorted(terms))


def linked(map_path):
    """Each file the link took in, with the archive members it took (none
    for an object loaded whole), read by the map's headings, which GNU ld
    writes in the language of the link."""
    with open(map_path, encoding="utf-8", errors="surrogateescape") as source:
        lines = source.read().splitlines()
    if "Linker script and memory map" not in lines:
        raise Unknown("%s is not a GNU ld link map in English: link in the C locale (LC_ALL=C)" % map_path)
    files, members = {}, False
    for line in lines:
        if line.startswith("Archive member included"):
            members = True
            continue
        if line.startswith(("Discarded input sections", "Memory Configuration")):
            members = False
        if members and line[:1] not in ("", " ", "\t") and "(" not in line:
            members = False
        if members and line[:1] not in ("", " ", "\t"):
            name, rest = line.split("(", 1)
            files.setdefault(name, []).append(rest.split(")", 1)[0])
            continue
        if re.match(r"^LOAD .*\.o(bj)?$", line):
            files.setdefault(line.split()[1], [])
    if not files:
        raise Unknown("%s names no linked file" % map_path)
    return files


def origins(package):
    """The source packages, as "name (= version)", that PACKAGE's files are
    built from.  Debian's cross toolchains repackage libraries built from
    glibc and GCC; their own Built-Using names those sources and versions."""
    facts = dpkg_facts.fields(package, ["source:Package", "source:Version", "Built-Using"])
    source = facts["source:Package"]
    if not CROSS_SOURCE.match(source):
        return source, ["%s (= %s)" % (source, facts["source:Version"])]
    built = [entry.lstrip(" ") for entry in facts["Built-Using"].split(",")]
    built = [entry for entry in built if re.match(r"^(glibc|gcc-[0-9]+) ", entry)]
    if not built:
        raise Unknown("%s, from %s, names no glibc or GCC source in its Built-Using" % (package, source))
    return source, built


def machine_readable(copyright_file):
    """Whether a copyright file is in Debian's machine-readable format,
    whose Files: globs say which files each licence covers."""
    with open(copyright_file, encoding="utf-8", errors="surrogateescape") as text:
        return text.readline().startswith("Format:")


def rows():
    """The table's rows: source package, the files, the member globs, the
    licence, and what the copyright file says of them."""
    table = []
    with open(MEMBERS, encoding="utf-8") as text:
        for number, row in enumerate(text, 1):
            if row.startswith("#") or not row.strip():
                continue
            columns = row.rstrip("\n").split("\t")
            if len(columns) != 5:
                raise Unknown("%s:%d has %d columns, not 5" % (os.path.basename(MEMBERS), number, len(columns)))
            source, files, members, licence, evidence = columns
            table.append((source, re.split(r", *", files), re.split(r", *", members), licence, evidence))
    return table


def from_source(row_source, built_from):
    """Whether a row's source ("glibc", or "glibc 2.41" for one upstream
    version) is among BUILT-FROM, as origins() gives them."""
    name, _, version = row_source.partition(" ")
    for entry in built_from:
        match = re.match(r"^(\S+) \(= (?:[0-9]+:)?(.*)\)$", entry)
        if match and match.group(1) == name and (
                not version or re.match(re.escape(version) + r"(?![0-9])", match.group(2))):
            return True
    return False


def member_rows(table, built_from, file_name, member):
    """The rows that name MEMBER of FILE-NAME (an object loaded whole is
    its own member), from any source of BUILT-FROM."""
    return [row for row in table
            if from_source(row[0], built_from) and file_name in row[1]
            and any(fnmatch.fnmatchcase(member, glob) for glob in row[2])]


def terms(expression):
    """The licences an SPDX expression names, "X WITH Y" as one."""
    return {term.strip("() ") for term in re.split(r" (?:AND|OR) ", expression)}


def licence_of(file_name, sources, package, copyright_file):
    """The SPDX licence linked-licences.tsv gives FILE_NAME of one of the
    source packages SOURCES."""
    with open(LICENCES, encoding="utf-8") as table:
        for row in table:
            columns = row.rstrip("\n").split("\t")
            if not row.startswith("#") and len(columns) >= 3 and columns[2] and columns[0] in sources \
                    and file_name in re.split(r", *", columns[1]):
                return columns[2]
    raise Unknown("%s has no licence for %s of source package %s (linked from %s): review %s and add it"
                  % (os.path.basename(LICENCES), file_name, " ".join(sources), package, copyright_file))


# Whether each member the link took in has, in the notices, a licence
# expression that holds every licence its package's copyright file gives
# it, and the notices hold the text of each LicenseRef- one.
#
# Which copyright-file part covers a member is found from the member's
# source file.  A machine-readable copyright file names its files by glob,
# relative to the source tree: a member's source is the name its debug
# information gives its compilation unit, which the package's build writes
# relative to that tree ("./mingw-w64-crt/gdtoa/strtodnrp.c"); an absolute
# name, or none, is no answer, and the member must then be one that
# linked-members.tsv names, with the source file it is made from.  The
# part that covers that file is the last whose globs match it, as the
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

# Licence names of Debian's copyright format that SPDX spells otherwise;
# any other is a LicenseRef- (licence_ref).
SPDX = {"expat": "MIT", "BSD-3-clause": "BSD-3-Clause", "BSD-3-clause-Berkeley": "BSD-3-Clause",
        "BSD-2-clause": "BSD-2-Clause",
        "BSD-2-clause-NetBSD": "BSD-2-Clause", "GPL-2+": "GPL-2.0-or-later", "GPL-3+": "GPL-3.0-or-later",
        "LGPL-2+": "LGPL-2.0-or-later", "LGPL-2.1+": "LGPL-2.1-or-later", "ZPL-2.1": "ZPL-2.1", "ISC": "ISC"}

# How a row of linked-members.tsv names the source file whose header it
# read the member's licence from.
REVIEWED_SOURCE = "source: "


def spdx(name):
    if name in SPDX:
        return SPDX[name]
    if re.fullmatch(r"[A-Za-z0-9.-]+", name):
        return licence_ref(name)
    raise Unknown("the copyright file's licence %r has no SPDX id" % name)


def words(text):
    """TEXT's words, as a copyright file's text is the same in the file and
    as python-debian reads it, which drops the lone dots of blank lines."""
    return " ".join(word for word in text.split() if word != ".")


def keyed_table(folder, name):
    """A notices table by its rows' key: a linked file's path, a package's
    name."""
    return {row[1] if name == "linked-files" else row[0]: row for row in read_table(folder, name)}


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
        raise Unknown("%s failed (status %d): %s" % (" ".join(command), done.returncode,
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


def review_problems(platform, build_dir, link_map, notices, reader, table):
    """([what keeps a member the link of BUILD_DIR took in, by LINK_MAP,
    from a licence its notices give], {linked file: {licence: how many
    members have it}}); READER is the objdump or readelf that reads the
    objects' debug information, TABLE the member table's rows."""
    from debian import copyright as dep5
    problems = []
    linked_files = linked(link_map)
    files = keyed_table(notices, "linked-files")
    packages = keyed_table(notices, "linked-packages")
    with open(os.path.join(notices, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8", errors="surrogateescape") as t:
        notice_words = words(t.read())
    own = tuple(folder.rstrip("/") + "/" for folder in {build_dir, os.path.realpath(build_dir)})
    found = collections.defaultdict(lambda: collections.defaultdict(int))
    sources_of, parsed_of, text_of = {}, {}, {}
    for name, members in sorted(linked_files.items()):
        path = os.path.realpath(name)
        if not name.startswith("/") or path.startswith(own):
            continue
        if path not in files:
            problems.append("%s: %s was linked but the notices' linked-files does not name it" % (platform, path))
            continue
        package, _, expression = files[path]
        copyright_file = packages[package][4]
        if package not in sources_of:
            sources_of[package] = origins(package)[1]
            with open(copyright_file, encoding="utf-8", errors="surrogateescape") as t:
                text_of[package] = t.read()
            parsed_of[package] = None
            if machine_readable(copyright_file):
                with open(copyright_file, encoding="utf-8", errors="surrogateescape") as t:
                    parsed_of[package] = dep5.Copyright(t, strict=False)
        parsed, base = parsed_of[package], os.path.basename(path)
        allowed = terms(expression)
        units = compile_units(reader, path) if parsed else {}
        for member in sorted(set(members or [base])):
            where = "%s(%s)" % (base, member) if members else base
            rows = member_rows(table, sources_of[package], base, member)
            given = []
            if parsed:
                from_rows = [(row[4], row[3]) for row in rows]
                for source in sorted(units.get(member, ())) or [source for source, _ in from_rows]:
                    given.append((source, dep5_licences(parsed, source)))
                for source, licence in from_rows:
                    if not units.get(member) and terms(licence) != dep5_licences(parsed, source):
                        problems.append("%s: %s gives %s the licence %s, but %s gives %s %s" % (
                            platform, os.path.basename(MEMBERS), where, licence, copyright_file,
                            source, " AND ".join(sorted(dep5_licences(parsed, source)))))
                if not given:
                    problems.append("%s: %s records no source file of its own and %s names none for it"
                                    % (platform, where, os.path.basename(MEMBERS)))
            else:
                for row in rows:
                    if row[4].startswith(REVIEWED_SOURCE):
                        given.append((row[4][len(REVIEWED_SOURCE):], terms(row[3])))
                        continue
                    if words(row[4]) not in words(text_of[package]):
                        problems.append("%s: %s names %s under %s, by words that %s does not hold: %s" % (
                            platform, os.path.basename(MEMBERS), where, row[3], copyright_file,
                            row[4]))
                    given.append(("its copyright file's part \"%s\"" % row[4], terms(row[3])))
                if not rows:
                    problems.append("%s: %s names no row for %s, whose copyright file %s is not machine-readable"
                                    % (platform, os.path.basename(MEMBERS), where, copyright_file))
            for source, licences in given:
                for licence in sorted(licences):
                    found[base][licence] += 1
                    if licence not in allowed:
                        problems.append("%s: %s, from %s, is under %s, which %s's expression in the notices "
                                        "lacks: %s" % (platform, where, source, licence, base, expression))
        for licence in sorted(term for term in allowed if term.startswith("LicenseRef-")):
            name = licence_ref_name(licence)
            text = licence_text(parsed, name) if parsed and name else None
            if text is None or words(text) not in notice_words:
                problems.append("%s: the notices do not hold the text of %s, which %s's expression names"
                                % (platform, licence, base))
    return problems, found


def review(platforms):
    """[(platform, what keeps its members from their licences, {linked file:
    {licence: members}})] for each platform of a package plan, each read
    where its plan names its link map and notices, by the tool its plan
    names for its members' debug information."""
    table, reviewed = rows(), []
    for entry in platforms:
        reader = entry["binutils"].get("readelf") or entry["binutils"].get("objdump")
        if not reader:
            reviewed.append((entry["id"], ["%s: its plan names no tool that reads its members' debug information"
                                           % entry["id"]], {}))
            continue
        reviewed.append((entry["id"],) + review_problems(entry["id"], entry["build_dir"], entry["link_map"],
                                                         entry["notices"], reader, table))
    return reviewed
