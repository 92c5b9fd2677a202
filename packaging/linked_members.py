# SPDX-License-Identifier: MIT
"""The members a link took in, and what packaging/linked-members.tsv says
of them, read one way for the notices (toolchain-notices.py) and for the
check of their licences (tests/check-linked-licences.py); and the tables
the notices step leaves for the records (release.py)."""

import fnmatch
import os
import re

import dpkg_facts
from facts import Unknown

MEMBERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "linked-members.tsv")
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
