#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The release's apt repository, in apt's flat form (a source line
`deb [signed-by=KEY] URI ./`): beside the .debs, Packages and a gzip copy
of it, written by apt-ftparchive, Release, which apt-ftparchive writes
with the release's date and fields that depend on nothing else, and
InRelease, Release clear-signed by the key that signs SHA256SUMS.  The
one writer of these files and their one reader.

    apt_repository.py write FOLDER --source-date SECONDS --key KEY [--password-file FILE]
        makes the folder of a signed release, which holds its .debs, a
        repository of them
    apt_repository.py add RELEASE-FOLDER REPOSITORY --key KEY [--password-file FILE]
        adds a release's .debs to the publisher's repository, a folder
        that keeps every release: their .debs in pool/, the indexes
        listing them all; a version it holds already must come with the
        same bytes, or nothing is added
    apt_repository.py check FOLDER
        what is wrong with FOLDER's indexes, one problem a line: Packages
        against the .debs, its copy, and Release against both; status 1
        when anything is

A release folder's .debs stand beside the indexes (Filename: ./NAME); a
repository's are in pool/ (Filename: pool/NAME).
"""

import argparse
import calendar
import contextlib
import email.utils
import errno
import fcntl
import hashlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import openpgp_signature  # noqa: E402
from facts import Unknown  # noqa: E402

PACKAGES, COMPRESSED, RELEASE, SIGNED = "Packages", "Packages.gz", "Release", "InRelease"
# The files a rebuild gives again byte for byte; InRelease, a signature
# dated when it is made, is not one of them.
INDEXES = (PACKAGES, COMPRESSED, RELEASE)
POOL = "pool"
SCRATCH = ".apt-repository."
# The fields of Release that stay the same from one release to the next:
# apt asks the user to accept a repository whose Origin or Label changes.
# No Suite or Codename, which a flat repository has no use for, and no
# Valid-Until: a repository that publishes nothing new stays valid, and
# the Date only moves forward.
FIELDS = (("Origin", "ten-program"), ("Label", "ten-program"),
          ("Description", "ten-program releases, each signed by its publisher"))
DEB_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]*_[A-Za-z0-9.+~]+(-[A-Za-z0-9.+~]+)?_[a-z0-9-]+\.deb")
# The control fields a .deb's name and the signed indexes are made of, as
# Debian's policy and deb-version(7) allow them.
CONTROL_FIELDS = (("Package", re.compile(r"[a-z0-9][a-z0-9+.-]+")),
                  ("Version", re.compile(r"(?:[0-9]+:)?(?:[0-9][A-Za-z0-9.+~]*|[0-9][A-Za-z0-9.+~-]*-[A-Za-z0-9.+~]+)")),
                  ("Architecture", re.compile(r"[a-z0-9-]+")))
# A copy on its way into pool/: a name apt-ftparchive, which indexes what
# ends in .deb, passes by.
INCOMING = ".incoming."
INCOMING_SUFFIX = ".partial"
# Release lists each index under these, as apt-ftparchive writes it.
DIGESTS = (("MD5Sum", "md5"), ("SHA1", "sha1"), ("SHA256", "sha256"), ("SHA512", "sha512"))
FIELD = re.compile(r"[!-9;-~]+")


def debs_folder(folder):
    """Where FOLDER's .debs are, as the Filename fields name them: pool/ in
    a repository that keeps releases, else beside the indexes."""
    return POOL if os.path.isdir(os.path.join(folder, POOL)) else "."


def tool(name, found=None):
    path = (found or {}).get(name) or shutil.which(name)
    if not path:
        package = {"apt-ftparchive": "apt-utils", "gzip": "gzip"}[name]
        raise Unknown("%s, which writes the apt repository's indexes, is not installed (apt-get install %s)"
                      % (name, package))
    return path


@contextlib.contextmanager
def scratch_folder(folder):
    """A folder of FOLDER's own, removed after, by a path from FOLDER as
    given: a checker whose current folder lies below folders closed to it
    reaches it by no other (Python names a new folder by its whole
    path); a FOLDER given whole, by its whole path, which a user whose
    current folder is closed to them reaches."""
    scratch = tempfile.mkdtemp(prefix=SCRATCH, dir=folder)
    if not os.path.isabs(folder):
        scratch = os.path.relpath(scratch)
    try:
        yield scratch
    finally:
        shutil.rmtree(scratch)


def ftparchive(arguments, folder, scratch, found=None):
    """apt-ftparchive's output, run in FOLDER with a configuration of its
    own: neither this machine's apt settings nor its language shape it.
    The configuration is in a folder made in SCRATCH, which the caller
    chooses, as a checker may write only in a folder of its own (a
    checked folder may be closed to it), and holds no .deb.  A SCRATCH
    given relative, apt-ftparchive finds it through its own current
    folder, which it reaches whatever folder above it is closed to it, as
    apt takes no relative path for it."""
    with scratch_folder(scratch) as made:
        place = os.path.abspath(made) if os.path.isabs(scratch) else "/proc/self/cwd/" + os.path.relpath(made, folder)
        os.mkdir(os.path.join(made, "apt.conf.d"))
        with open(os.path.join(made, "apt.conf"), "w", encoding="utf-8") as text:
            text.write('Dir::Etc::main "/dev/null";\nDir::Etc::parts "%s/apt.conf.d";\n' % place)
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
                       "APT_CONFIG": "%s/apt.conf" % place}
        done = subprocess.run([tool("apt-ftparchive", found)] + arguments, cwd=folder, env=environment,
                              capture_output=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0 or done.stderr.strip():
        raise Unknown("apt-ftparchive %s, in %s, failed (status %d): %s" % (
            arguments[0], folder, done.returncode, done.stderr.decode(errors="replace").strip()))
    return done.stdout


def paragraphs(data, what):
    """DATA, deb822 text, as [{field: value}], each field's value with its
    continuation lines; a field given twice, or a line that is no field,
    fails, where a lenient reader would take one of two values."""
    found, current, field = [], None, None
    for number, line in enumerate(data.decode("utf-8").split("\n"), 1):
        if not line.strip():
            current = None
            continue
        if line[0] in " \t":
            if current is None:
                raise Unknown("%s: line %d continues no field" % (what, number))
            current[field] += "\n" + line
            continue
        field, colon, value = line.partition(":")
        if not colon or not FIELD.fullmatch(field):
            raise Unknown("%s: line %d is not a field" % (what, number))
        if current is None:
            current = {}
            found.append(current)
        if field in current:
            raise Unknown("%s: a paragraph has the field %s twice" % (what, field))
        current[field] = value.strip()
    return found


def packages_text(folder, debs, scratch, found=None):
    """The Packages that apt-ftparchive writes of the .debs in FOLDER/DEBS
    itself, not in a folder below it (which apt-ftparchive walks too,
    links to folders followed), its paragraphs in the order of their
    files' names, whatever order the file system lists them in."""
    text = ftparchive(["packages", debs], folder, scratch, found)
    blocks = [block for block in text.decode("utf-8").split("\n\n") if block.strip()]
    names = [re.search(r"^Filename: (.*)$", block, re.M) for block in blocks]
    if not all(names):
        raise Unknown("apt-ftparchive wrote a paragraph of Packages without a Filename, in %s" % folder)
    top = [(name.group(1), block) for name, block in zip(names, blocks)
           if name.group(1).rpartition("/")[0] == debs]
    return "".join(block.strip("\n") + "\n\n" for _, block in sorted(top)).encode("utf-8")


def release_date(seconds):
    """The Date of Release, from the source's date, in the form Debian's
    archive gives it."""
    return time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(seconds))


def date_of(release_path):
    """The seconds that FOLDER's Release gives as its Date."""
    with open(release_path, "rb") as text:
        fields = paragraphs(text.read(), release_path)
    try:
        return calendar.timegm(email.utils.parsedate_to_datetime(fields[0]["Date"]).utctimetuple())
    except (IndexError, KeyError, TypeError, ValueError):
        raise Unknown("%s gives no Date in the form Release has it" % release_path)


def architectures(packages):
    return " ".join(sorted({paragraph.get("Architecture", "") for paragraph in packages}))


def release_text(folder, packages, seconds, found=None):
    """The Release that apt-ftparchive writes of FOLDER's Packages and its
    copy, dated SECONDS, with the fixed fields and the architectures
    PACKAGES lists; FOLDER holds nothing else it would list."""
    options = []
    for field, value in FIELDS + (("Architectures", architectures(packages)), ("Date", release_date(seconds))):
        options += ["-o", "APT::FTPArchive::Release::%s=%s" % (field, value)]
    return ftparchive(options + ["release", "."], folder, folder, found)


def write_indexes(folder, debs, seconds, key=None, password_file=None, found=None):
    """Writes FOLDER's indexes of the .debs in FOLDER/DEBS, dated SECONDS,
    and, with KEY, InRelease signed by it: made aside, in a folder of
    FOLDER's own, and put in place only once all are made and the
    signature checked, Packages first, InRelease last.  Each is replaced
    on its own, so an apt update that reads the folder meanwhile may get
    indexes of two runs and fail with a hash mismatch; the next update
    succeeds.
    Without KEY, sign_release makes InRelease later: a release's records
    list the indexes, and a signature is made once they are written."""
    with scratch_folder(folder) as scratch:
        packages = packages_text(folder, debs, scratch, found)
        if not packages:
            raise Unknown("%s holds no .deb, so there is no apt repository to make of it" % os.path.join(folder, debs))
        made = {name: os.path.join(scratch, name) for name in INDEXES + (SIGNED,)}
        with open(made[PACKAGES], "wb") as out:
            out.write(packages)
        with open(made[PACKAGES], "rb") as source, open(made[COMPRESSED], "wb") as out:
            subprocess.run([tool("gzip", found), "-9", "-n", "-c"], stdin=source, stdout=out, check=True)
        # Release lists the two in the folder that holds only them.
        text = release_text(scratch, paragraphs(packages, PACKAGES), seconds, found)
        with open(made[RELEASE], "wb") as out:
            out.write(text)
        names = INDEXES
        if key:
            sign_release(scratch, key, password_file, found)
            names += (SIGNED,)
        for name in names:
            os.chmod(made[name], 0o644)
            os.replace(made[name], os.path.join(folder, name))


def sign_release(folder, key, password_file, found=None):
    """FOLDER's Release clear-signed with KEY into InRelease, as apt reads
    it; returns the key's fingerprint."""
    signed = os.path.join(folder, SIGNED)
    fingerprint = openpgp_signature.sign_clear(key, password_file or None, os.path.join(folder, RELEASE), signed,
                                               found)
    os.chmod(signed, 0o644)
    return fingerprint


def clear_signed_parts(data):
    """(the text, the signature) of a clear-signed file, as OpenPGP's
    cleartext framework has them, the text without its last line end,
    which the signature does not cover; None when DATA is not one."""
    match = re.fullmatch(rb"-----BEGIN PGP SIGNED MESSAGE-----\n(?:Hash: [^\n]*\n)*\n(.*?)\n"
                         rb"(-----BEGIN PGP SIGNATURE-----\n.*-----END PGP SIGNATURE-----\n?)", data, re.S)
    if not match:
        return None
    return re.sub(rb"^- ", b"", match.group(1), flags=re.M), match.group(2)


def carries(signed, release):
    """Whether SIGNED, a clear-signed file, carries RELEASE: the signed
    text is RELEASE whole, or without its last line end, as one sqop or
    another signs it."""
    parts = clear_signed_parts(signed)
    return parts is not None and parts[0] in (release, release[:-1] if release.endswith(b"\n") else None)


def problems(folder, debs=None, not_downloaded=(), scratch=None, found=None):
    """What is wrong with FOLDER's indexes, as a list: each paragraph of
    Packages against what apt-ftparchive writes of the .deb it names, a
    .deb it does not name, each .deb's name against its control fields,
    its gzip copy, Release's fields and checksums, and the text InRelease
    carries.  A file named in NOT_DOWNLOADED may be absent; any other that
    an index names must be there.  SCRATCH is a folder to work in, by
    default one of the system's, removed after."""
    if scratch is None:
        with tempfile.TemporaryDirectory(prefix="ten-program-apt-repository.") as scratch:
            return problems(folder, debs, not_downloaded, scratch, found)
    return [text for _, text in faults(folder, debs, not_downloaded, scratch, found)]


def deb_problems(folder, debs, scratch, found=None):
    """(the paragraphs apt-ftparchive writes of the .debs in FOLDER/DEBS,
    what is wrong with those .debs): a .deb that is no regular file, a
    name that is not its own control fields', a field Debian does not
    allow, one version held twice."""
    wrong = []
    where = os.path.join(folder, debs)
    for name in sorted(os.listdir(where)):
        if name.endswith(".deb") and not stat.S_ISREG(os.lstat(os.path.join(where, name)).st_mode):
            wrong.append("%s/%s is not a regular file" % (debs, name))
    if wrong:
        return [], wrong
    try:
        actual = paragraphs(packages_text(folder, debs, scratch, found), PACKAGES)
    except Unknown as error:
        return [], ["the .debs cannot be indexed: %s" % error]
    seen = {}
    for paragraph in actual:
        name = paragraph["Filename"]
        bad = [field for field, rule in CONTROL_FIELDS if not rule.fullmatch(paragraph.get(field, ""))]
        if bad:
            wrong.append("%s has control fields Debian does not allow: %s" % (name, "; ".join(
                "%s %r" % (field, paragraph.get(field, "")) for field in bad)))
            continue
        package, version, architecture = identity(paragraph)
        own = "%s_%s_%s.deb" % (package, version.partition(":")[2] or version, architecture)
        if os.path.basename(name) != own:
            wrong.append("%s is not named by its control fields, which name it %s" % (name, own))
        if identity(paragraph) in seen:
            wrong.append("%s and %s are both %s" % (seen[identity(paragraph)], name, " ".join(identity(paragraph))))
        seen.setdefault(identity(paragraph), name)
    return actual, wrong


def faults(folder, debs, not_downloaded, scratch, found=None):
    """problems() as [(kind, text)]: "stale", an index that does not
    describe the .debs as they are, which writing the indexes again
    mends, "unnamed", a .deb the indexes do not name yet, and "pool",
    which is wrong with the .debs themselves or with Packages's claims of
    them."""
    debs = debs or debs_folder(folder)
    found_faults = []

    def read(name):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            if name not in not_downloaded:
                found_faults.append(("stale", "%s is missing" % name))
            return None
        with open(path, "rb") as source:
            return source.read()

    packages = read(PACKAGES)
    listed = []
    if packages is not None:
        try:
            listed = paragraphs(packages, PACKAGES)
        except (Unknown, UnicodeDecodeError) as error:
            return found_faults + [("pool", str(error))]
        made, wrong = deb_problems(folder, debs, scratch, found)
        if wrong:
            return found_faults + [("pool", problem) for problem in wrong]
        actual = {p["Filename"]: p for p in made}
        unnamed = set(actual)
        named = set()
        for paragraph in listed:
            name = paragraph.get("Filename", "")
            prefix, _, base = name.rpartition("/")
            if name in named:
                found_faults.append(("pool", "Packages names %s twice" % name))
                continue
            named.add(name)
            if prefix != debs or not DEB_NAME.fullmatch(base):
                found_faults.append(("pool", "Packages names %r, not a .deb in %s/" % (name, debs)))
            elif name not in actual:
                if base not in not_downloaded:
                    found_faults.append(("pool", "Packages names %s, which is not there" % name))
            else:
                unnamed.discard(name)
                made = actual[name]
                differ = sorted(f for f in set(paragraph) | set(made) if paragraph.get(f) != made.get(f))
                if differ:
                    found_faults.append(("pool", "Packages does not agree with %s: %s" % (name, "; ".join(
                        "its %s is %r, Packages gives %r" % (f, made.get(f), paragraph.get(f)) for f in differ))))
        found_faults += [("unnamed", "Packages does not name %s" % name) for name in sorted(unnamed)]
        compressed = read(COMPRESSED)
        if compressed is not None:
            with open(os.path.join(folder, COMPRESSED), "rb") as source:
                unpacked = subprocess.run([tool("gzip", found), "-d", "-c"], stdin=source, capture_output=True)
            if unpacked.returncode != 0 or unpacked.stdout != packages:
                found_faults.append(("stale", "%s is not a gzip copy of Packages" % COMPRESSED))

    release = read(RELEASE)
    if release is not None:
        found_faults += [("stale", problem) for problem in release_problems(folder, release, listed, not_downloaded)]
        signed = read(SIGNED)
        if signed is not None and not carries(signed, release):
            found_faults.append(("stale", "InRelease does not carry the text of Release"))
    return found_faults


def release_problems(folder, release, listed, not_downloaded):
    try:
        fields = paragraphs(release, RELEASE)
    except (Unknown, UnicodeDecodeError) as error:
        return [str(error)]
    if len(fields) != 1:
        return ["Release holds %d paragraphs, not one" % len(fields)]
    fields = fields[0]
    found_problems = ["Release's %s is %r, not %r" % (field, fields.get(field), value)
                      for field, value in FIELDS + (("Architectures", architectures(listed)),)
                      if fields.get(field) != value]
    for field, algorithm in DIGESTS:
        rows = [line.split() for line in fields.get(field, "").splitlines() if line.strip()]
        if sorted(row[-1] for row in rows) != sorted((PACKAGES, COMPRESSED)) or any(len(row) != 3 for row in rows):
            found_problems.append("Release's %s does not list exactly %s and %s" % (field, PACKAGES, COMPRESSED))
            continue
        for digest, size, name in rows:
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as source:
                data = source.read()
            if (hashlib.new(algorithm, data).hexdigest(), str(len(data))) != (digest, size):
                found_problems.append("Release's %s of %s is not the file's" % (field, name))
    return found_problems


def authenticate(release_folder, key, scratch, found=None):
    """Refuses RELEASE_FOLDER unless its InRelease and SHA256SUMS.asc are
    good signatures by KEY's certificate, by verify-release's policy, and
    its .debs are the bytes SHA256SUMS lists: a publisher signs again only
    what they signed."""
    from verify_release import checksums, signature_policy
    tools_found = openpgp_signature.tools(found)
    with open(key, "rb") as secret:
        extracted = subprocess.run([tools_found["sqop"], "extract-cert", "--no-armor"], stdin=secret,
                                   capture_output=True)
    if extracted.returncode != 0:
        raise Unknown("sqop cannot extract the certificate of %s: %s" % (key, extracted.stderr.decode(errors="replace")))
    certificate = extracted.stdout

    def read(name):
        try:
            with open(os.path.join(release_folder, name), "rb") as source:
                return source.read()
        except FileNotFoundError:
            raise Unknown("%s has no %s, so it is not a release signed by %s" % (release_folder, name, key))

    sums, sums_signature, signed = read(checksums.SUMS), read(checksums.SIGNATURE), read(SIGNED)
    parts = clear_signed_parts(signed)
    if parts is None or not carries(signed, read(RELEASE)):
        raise Unknown("%s's InRelease is not Release clear-signed" % release_folder)
    with open(os.path.join(scratch, "sums"), "wb") as out:
        out.write(sums)
    with open(os.path.join(scratch, "inrelease-text"), "wb") as out:
        out.write(parts[0])
    # The policy's checker writes beside the files it checks.
    before = os.getcwd()
    os.chdir(scratch)
    try:
        for what, signature, text, kind in (
                (checksums.SIGNATURE, sums_signature, "sums", signature_policy.BINARY_SIGNATURE),
                (SIGNED, parts[1], "inrelease-text", signature_policy.TEXT_SIGNATURE)):
            try:
                signature_policy.verify_signature(certificate, signature, text, kind)
            except Unknown as failure:
                raise Unknown("%s's %s is not a good signature by %s's certificate, so nothing is added: %s"
                              % (release_folder, what, key, failure))
    finally:
        os.chdir(before)
    listed = {name: checksum for checksum, name in checksums.parse_sums(sums)}
    for name in sorted(os.listdir(release_folder)):
        if name.endswith(".deb") or name in INDEXES:
            data = read(name)
            if listed.get(name) != hashlib.sha256(data).hexdigest():
                raise Unknown("%s's %s is not the file SHA256SUMS lists, so nothing is added" % (release_folder, name))


def add(release_folder, repository, key, password_file, found=None):
    """Adds the .debs of RELEASE_FOLDER, a release signed by KEY, to
    REPOSITORY's pool and writes its indexes again, dated by the newest
    release it holds; refuses, adding nothing, a package of a version the
    pool holds with other bytes.  The indexes are made of the pool: an add
    that was stopped part of the way, which leaves indexes that do not
    describe the pool yet, is finished by the next.  Returns what it says
    of the run."""
    with tempfile.TemporaryDirectory(prefix="ten-program-apt-repository.") as scratch:
        return add_checked(release_folder, repository, key, password_file, scratch, found)


def add_checked(release_folder, repository, key, password_file, scratch, found):
    wrong = problems(release_folder, ".", scratch=scratch, found=found)
    if wrong:
        raise Unknown("%s is not the folder of a signed release whose indexes agree with its .debs: %s"
                      % (release_folder, "; ".join(wrong)))
    authenticate(release_folder, key, scratch, found)
    with open(os.path.join(release_folder, PACKAGES), "rb") as text:
        offered = paragraphs(text.read(), PACKAGES)
    seconds = date_of(os.path.join(release_folder, RELEASE))
    os.makedirs(repository, exist_ok=True)
    with locked(repository):
        pool = os.path.join(repository, POOL)
        has_pool = os.path.isdir(pool) and not os.path.islink(pool)
        if os.path.lexists(os.path.join(repository, PACKAGES)) and not has_pool:
            raise Unknown("%s has indexes but no pool/, so it is no repository that keeps releases (a release's "
                          "own folder?): nothing is added" % repository)
        # What a stopped run left: copies not yet in place, a scratch
        # folder of the indexes not yet put in place.
        for name in os.listdir(pool) if has_pool else ():
            if name.startswith(INCOMING) and name.endswith(INCOMING_SUFFIX):
                os.remove(os.path.join(pool, name))
        for name in os.listdir(repository):
            if name.startswith(SCRATCH) and os.path.isdir(os.path.join(repository, name)):
                shutil.rmtree(os.path.join(repository, name))
        finishing = []
        if os.path.exists(os.path.join(repository, PACKAGES)):
            found_faults = faults(repository, POOL, (), scratch, found)
            wrong = [text for kind, text in found_faults if kind == "pool"]
            if wrong:
                raise Unknown("%s's indexes do not agree with its pool, so nothing is added: %s"
                              % (repository, "; ".join(wrong)))
            finishing = [text for _, text in found_faults]
            if os.path.exists(os.path.join(repository, RELEASE)):
                seconds = max(seconds, date_of(os.path.join(repository, RELEASE)))
        held, wrong = deb_problems(repository, POOL, scratch, found) if has_pool and os.listdir(pool) else ([], [])
        if wrong:
            raise Unknown("%s's pool is not sound, so nothing is added: %s" % (repository, "; ".join(wrong)))
        by_package = {identity(p): p for p in held}
        new = []
        for paragraph in offered:
            name = os.path.basename(paragraph["Filename"])
            there = by_package.get(identity(paragraph))
            target = os.path.join(pool, name)
            if there is None and not os.path.lexists(target):
                new.append(name)
            elif there is None or there["SHA256"] != paragraph["SHA256"] or there["Filename"] != POOL + "/" + name:
                raise Unknown("%s %s (%s) is in %s already, as other bytes than %s's: two releases may not carry "
                              "one version, so nothing is added; give the new release a version of its own"
                              % (identity(paragraph) + (repository, release_folder)))
        if not new and held and not finishing:
            return "%s holds every package of %s already, with the same bytes: nothing to add" % (
                repository, release_folder)
        os.makedirs(pool, exist_ok=True)
        for name in new:
            copied = os.path.join(pool, INCOMING + name + INCOMING_SUFFIX)
            shutil.copyfile(os.path.join(release_folder, name), copied)
            os.chmod(copied, 0o644)
            os.replace(copied, os.path.join(pool, name))
        write_indexes(repository, POOL, seconds, key, password_file, found)
        with open(os.path.join(repository, PACKAGES), "rb") as text:
            count = len(paragraphs(text.read(), PACKAGES))
        return "%s: %sadded %s; Packages lists %d packages" % (
            repository, "finished an add that was stopped (%s); " % "; ".join(finishing) if finishing else "",
            ", ".join(new) or "nothing", count)


def identity(paragraph):
    return tuple(paragraph.get(field, "") for field in ("Package", "Version", "Architecture"))


@contextlib.contextmanager
def locked(folder):
    """FOLDER, for one adding command at a time."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise Unknown("another command is adding to %s: let it end, then run this one again" % folder)
            raise
        yield
    finally:
        os.close(fd)


def main(arguments):
    # Stopped by a signal, the command still removes its scratch folders
    # and half-made copies on its way out; only SIGKILL leaves them, for
    # the next add to remove.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, frame: sys.exit(128 + received))
    parser = argparse.ArgumentParser(prog="apt_repository.py")
    commands = parser.add_subparsers(dest="command", required=True)
    write = commands.add_parser("write")
    write.add_argument("folder")
    write.add_argument("--source-date", type=int, required=True)
    adding = commands.add_parser("add")
    adding.add_argument("release_folder")
    adding.add_argument("repository")
    for command in (write, adding):
        command.add_argument("--key", required=True)
        command.add_argument("--password-file", default="")
    commands.add_parser("check").add_argument("folder")
    options = parser.parse_args(arguments)
    try:
        if options.command == "write":
            if os.path.lexists(os.path.join(options.folder, POOL)):
                raise Unknown("%s holds pool/, as a repository that keeps releases does: write makes a release's "
                              "own folder a repository, add adds a release to a kept one" % options.folder)
            write_indexes(options.folder, ".", options.source_date, options.key, options.password_file)
        elif options.command == "add":
            print(add(options.release_folder, options.repository, options.key, options.password_file))
        else:
            found = problems(options.folder)
            sys.stdout.write("".join(problem + "\n" for problem in found))
            return 1 if found else 0
    except (Unknown, OSError, UnicodeDecodeError, subprocess.CalledProcessError) as error:
        print("apt_repository.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
