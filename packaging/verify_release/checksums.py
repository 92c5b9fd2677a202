# SPDX-License-Identifier: MIT
"""SHA256SUMS, read as sha256sum writes it and no other way, and each file
it lists by its checksum, from the copy that is all later steps read: a
name listed twice, a name that is no plain file name, a file past its
size and a file the folder holds unlisted each get their own verdict, and
a listed file not downloaded is named as such, which is no failure."""

import os
import re

import apt_repository
import release
from facts import Unknown
from verify_release.bounded_folder import FILE_LIMIT, name_problem
from verify_release.records import RECORD_LIMIT, is_record
from verify_release.report import shown

SUMS = release.SUMS
SIGNATURE = SUMS + ".asc"
# A line of SHA256SUMS is about 100 bytes: room for ten thousand files.
SUMS_LIMIT = 1 << 20
LISTED_LIMIT = 10000
SUM_LINE = re.compile(rb"^([0-9a-f]{64}) [ *](.+)$")
CRLF = ("CR LF line ends, as a copy made on Windows has them: download it again as it is published "
        "(a browser or a Git checkout may have changed the line ends), or turn them back with "
        "`sed -i 's/\\r$//' SHA256SUMS`")


def parse_sums(data):
    """SHA256SUMS as [(checksum, name)], in sha256sum's text and binary
    forms alike."""
    if b"\r\n" in data:
        raise Unknown("it is not read: it has " + CRLF)
    entries = []
    for number, line in enumerate(data.split(b"\n"), 1):
        if not line:
            continue
        match = SUM_LINE.match(line)
        if not match:
            raise Unknown("line %d is not \"checksum  name\": %s" % (number, shown(os.fsdecode(line[:200]))))
        entries.append((match.group(1).decode(), os.fsdecode(match.group(2))))
        if len(entries) > LISTED_LIMIT:
            raise Unknown("it lists more than the %d files a release can have" % LISTED_LIMIT)
    return entries


def listed_files(entries, folder, report):
    """{name: checksum} of the files SHA256SUMS lists once, by a plain name;
    every other name listed, and every file of the folder it does not list,
    gets its verdict."""
    listed = {}
    for checksum, name in entries:
        if name in listed:
            report.fail(name, "SHA256SUMS lists it twice")
        elif name_problem(name):
            report.fail(name, "SHA256SUMS lists a name that %s; it is not used" % name_problem(name))
        else:
            listed[name] = checksum
    report.release_files = list(listed)
    if not entries:
        report.fail(SUMS, "it lists no file")
    unlisted = sorted(folder.names - set(listed) - {SUMS, SIGNATURE, apt_repository.SIGNED})
    for name in unlisted[:LISTED_LIMIT]:
        report.set(name, "unlisted", "SHA256SUMS does not list it, so it is not read")
    if len(unlisted) > LISTED_LIMIT:
        report.unlisted_not_named = len(unlisted) - LISTED_LIMIT
        report.notes.append("%d more files are not listed, and not named here" % report.unlisted_not_named)
    return listed


def copy_listed(listed, folder, report):
    """({name: copy}, {name: (SHA-256, SHA-512, size)}) of each listed file
    that the folder holds and whose copy has the checksum listed."""
    os.mkdir("files")
    copies, digests = {}, {}
    for name, checksum in sorted(listed.items()):
        if name not in folder.names:
            report.set(name, "not downloaded", "")
            continue
        copy = os.path.join("files", name)
        try:
            digest = folder.copy(name, copy, RECORD_LIMIT if is_record(name) else FILE_LIMIT)
        except Unknown as failure:
            report.fail(name, str(failure))
            continue
        if digest[0] != checksum:
            report.fail(name, "its SHA-256 is %s, not the %s that SHA256SUMS lists" % (digest[0], checksum))
            continue
        copies[name], digests[name] = copy, digest
        report.set(name, "ok", "")
    return copies, digests
