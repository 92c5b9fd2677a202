# SPDX-License-Identifier: MIT
"""Each program inside a ZIP, which no download holds unzipped, checked
by the checksum the manifest, authenticated through SHA256SUMS, gives it
without its Authenticode signature.  Its member is read straight to a
file of the work folder, never extracted by its path, only from a ZIP
whose every member name is its own, only when it is a regular file,
stored or deflated, unencrypted, and no larger than a program can be,
nor than its compressed size allows."""

import collections
import hashlib
import os
import shutil
import stat
import tempfile
import zipfile

from facts import Unknown
from verify_release.bounded_folder import FILE_LIMIT, read_copy
from verify_release.processes import run
from verify_release.report import one_line, shown

# A release's ZIP holds a handful of members; deflate compresses a program
# three- to tenfold, never a hundredfold.
ZIP_MEMBERS_LIMIT = 1000
ZIP_RATIO_LIMIT = 100
# The work folder's folder of the programs' Authenticode signatures, each
# as osslsigncode takes it from the program that carries it.
SIGNATURES = "authenticode-signatures"


def check_program(entry, manifest, copies, report):
    """The verdict on the program ENTRY of the manifest."""
    name, zip_name = entry["name"], entry["in"]
    if zip_name not in copies:
        report.set(name, "not checked", "%s was not checked" % shown(zip_name))
        return
    where = "%s in %s" % (shown(entry["member"]), shown(zip_name))
    program = member_copy(copies[zip_name], zip_name, entry["member"], where)
    if manifest["authenticode_signed"]:
        if not shutil.which("osslsigncode"):
            report.set(name, "not checked", "the program is signed, and osslsigncode is not installed to "
                       "remove its signature")
            return
        program = without_signature(program, zip_name, where)
    digest = hashlib.sha256(read_copy(program)).hexdigest()
    if digest == entry["sha256"]:
        report.set(name, "ok", "%s%s" % (where, ", its signature removed" if manifest["authenticode_signed"] else ""))
    else:
        report.fail(name, "%s is %s, not the manifest's %s" % (where, digest, entry["sha256"]))


def member_copy(path, zip_name, member, where):
    """MEMBER of the ZIP at PATH, copied to a file of the work folder of its
    own: that file's path."""
    try:
        archive = zipfile.ZipFile(path)
    except zipfile.BadZipFile as error:
        raise Unknown("%s is not a ZIP: %s" % (shown(zip_name), error))
    with archive:
        members = archive.infolist()
        if len(members) > ZIP_MEMBERS_LIMIT:
            raise Unknown("%s holds more than the %d members a release's ZIP has" % (shown(zip_name), ZIP_MEMBERS_LIMIT))
        twice = [name for name, count in collections.Counter(info.filename for info in members).items() if count > 1]
        if twice:
            raise Unknown("%s holds two members named %s: which one a tool takes differs"
                          % (shown(zip_name), shown(twice[0])))
        if member not in archive.namelist():
            raise Unknown("%s does not hold %s" % (shown(zip_name), shown(member)))
        info = archive.getinfo(member)
        member_problem(info, where)
        # Named from the work folder: mkdtemp gives a path from /, which
        # nobody may not be able to follow.
        program = os.path.join(os.path.relpath(tempfile.mkdtemp(dir=os.curdir)), "program.exe")
        # zipfile gives no more than the member's size, which is bounded
        # above.
        with archive.open(info) as source, open(program, "xb") as out:
            shutil.copyfileobj(source, out, 1 << 20)
    return program


def member_problem(info, where):
    """Raises why the member INFO is no program a release's ZIP holds."""
    mode = info.external_attr >> 16
    if info.is_dir() or (mode and not stat.S_ISREG(mode)):
        raise Unknown("%s is not a regular file" % where)
    if info.flag_bits & 0x1:
        raise Unknown("%s is encrypted" % where)
    if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        raise Unknown("%s is compressed by method %d; a release's ZIP stores or deflates" % (where, info.compress_type))
    if info.file_size > FILE_LIMIT:
        raise Unknown("%s is %d bytes, more than the %d a program can be" % (where, info.file_size, FILE_LIMIT))
    if info.file_size > max(info.compress_size, 1) * ZIP_RATIO_LIMIT:
        raise Unknown("%s would grow %d-fold when unpacked; no program of a release compresses more "
                      "than %d-fold" % (where, info.file_size // max(info.compress_size, 1), ZIP_RATIO_LIMIT))


def without_signature(program, zip_name, where):
    """PROGRAM's path without its Authenticode signature, which is kept in
    SIGNATURES: all a rebuild is given of the release, and what the package
    command attaches to the program it builds."""
    unsigned = os.path.join(os.path.dirname(program), "program.unsigned.exe")
    result = run(["osslsigncode", "remove-signature", "-in", program, "-out", unsigned], timeout=300)
    if result.returncode != 0:
        raise Unknown("%s carries no signature that osslsigncode can remove: %s"
                      % (where, one_line(result.stdout + result.stderr)))
    os.makedirs(SIGNATURES, exist_ok=True)
    signature = os.path.join(SIGNATURES, zip_name[:-len(".zip")] + ".signature")
    result = run(["osslsigncode", "extract-signature", "-in", program, "-out", signature], timeout=300)
    if result.returncode != 0 or not os.path.isfile(signature):
        raise Unknown("%s carries no signature that osslsigncode can take from it: %s"
                      % (where, one_line(result.stdout + result.stderr)))
    return unsigned
