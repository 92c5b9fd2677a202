#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The release as an apt repository, checked by apt itself.  This build's
packages, signed with a throwaway key as a publisher signs them, make a
release folder that is a flat repository, and are added to a repository
that keeps releases; both commands, run twice on the same input, must
give the same indexes byte for byte, and the same as the package step's.  The indexes' reader must name each
fault of a table of tampered folders; add must refuse a release its
publisher did not sign, and finish an add stopped on its way; each
command keeps to its layout, and check needs no right to write.

Then apt-get, in trees of its own (its own configuration, state, cache
and an empty dpkg database, dpkg installing with --root into the tree,
nothing of this machine's apt or dpkg used or changed), with the
certificate as the source's signed-by and no other key: it must accept
both repositories and install ten-program from them, whose program must
write its 40 bytes, and -dbgsym, with which gdb finds the program's
symbols; it must refuse, at update or at install, a repository whose
Packages was changed, whose .deb was changed, whose InRelease another
key signed, or that has no InRelease (one already read, whose InRelease
another key then signs, only warned of, as installing.md says); a release of a higher version,
added to the repository, must come in by apt-get upgrade.  A release of
a version the repository holds, with other bytes, must be refused,
leaving the repository as it was.

    check-apt-repository.py PACKAGES WORK-DIR DPKG-DEB GDB
"""

import atexit
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

TESTS = pathlib.Path(__file__).resolve().parent
PACKAGING = TESTS.parent / "packaging"
sys.dont_write_bytecode = True
sys.path.insert(0, str(PACKAGING))
import apt_repository  # noqa: E402
import openpgp_signature  # noqa: E402
import release  # noqa: E402

packages, work, dpkg_deb, gdb = sys.argv[1:5]
work = pathlib.Path(work)
COMMAND = [sys.executable, "-I", str(PACKAGING / "apt_repository.py")]
# The two texts with the newline between them, byte for byte.
EXPECTED = bytes.fromhex("54656e2070726f6772616d20647a6961b3610a447275676920667261676d656e742074656b737475")
failures = []


def run(command, **options):
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          errors="replace", **options)
    return done.returncode, done.stdout + done.stderr


def must(command, **options):
    status, output = run(command, **options)
    if status != 0:
        sys.exit("check-apt-repository.py: %s failed (status %d):\n%s" % (" ".join(map(str, command)), status, output))
    return output


def fail(text):
    print("FAILED: " + text)
    failures.append(text)


def indexes(folder):
    return {name: (folder / name).read_bytes() for name in apt_repository.INDEXES}


if work.exists():
    shutil.rmtree(work)
work.mkdir(parents=True)
# apt reads the repositories and the certificate as its own user, _apt,
# when it runs as root.
work.chmod(0o755)
keys = work / "keys"
keys.mkdir(mode=0o700)
for who in ("publisher", "another"):
    key = keys / (who + ".asc")
    key.write_text(must(["sqop", "generate-key", "%s <%s@ten-program.invalid>" % (who, who)]))
    key.chmod(0o600)
certificate = work / "ten-program-release-key.asc"
with open(keys / "publisher.asc", "rb") as secret:
    certificate.write_bytes(subprocess.run(["sqop", "extract-cert"], stdin=secret, capture_output=True,
                                           check=True).stdout)
certificate.chmod(0o644)
key = keys / "publisher.asc"
manifest = next(pathlib.Path(packages).glob("*.manifest.json"))
source_date = release.read_manifest(manifest)["source_date_epoch"]
architecture = must(["dpkg", "--print-architecture"]).strip()


def sign_sums(folder, by=None):
    """FOLDER's SHA256SUMS of its .debs and indexes, signed by BY (the
    publisher's key), as the package step signs them."""
    names = sorted(p.name for p in folder.iterdir() if p.name.endswith(".deb") or p.name in apt_repository.INDEXES)
    (folder / "SHA256SUMS").write_text(must(["sha256sum", "--"] + names, cwd=folder))
    openpgp_signature.sign_detached(str(by or key), "", str(folder / "SHA256SUMS"), str(folder / "SHA256SUMS.asc"))


def release_folder(name, debs, seconds):
    """A release folder of the .debs DEBS, made a repository by the
    package step's command, dated SECONDS, and signed."""
    folder = work / name
    folder.mkdir()
    for deb in debs:
        shutil.copyfile(deb, folder / pathlib.Path(deb).name)
    must(COMMAND + ["write", folder, "--source-date", seconds, "--key", key])
    sign_sums(folder)
    return folder


# The release folder, twice, and each added to a repository of its own.
debs = sorted(pathlib.Path(packages).glob("*.deb"))
first = release_folder("release", debs, source_date)
again = release_folder("release-again", debs, source_date)
repository, repository_again = work / "repository", work / "repository-again"
for folder, into in ((first, repository), (again, repository_again)):
    must(COMMAND + ["add", folder, into, "--key", key])
for what, one, other in (("the package step and write", pathlib.Path(packages), first), ("write", first, again),
                         ("add", repository, repository_again)):
    differ = [name for name, data in indexes(one).items() if indexes(other)[name] != data]
    if differ:
        fail("%s, on the same packages, wrote other %s" % (what, ", ".join(differ)))
    else:
        print("%s, on the same packages: the same %s" % (what, ", ".join(apt_repository.INDEXES)))
said = must(COMMAND + ["add", first, repository, "--key", key])
print("the same release added again: %s" % said.strip())


def tampered(name, change):
    folder = work / "tampered" / name
    shutil.copytree(first, folder)
    change(folder)
    return folder


def replace_in(path, old, new):
    text = path.read_bytes()
    if old not in text:
        sys.exit("check-apt-repository.py: %s holds no %r to change" % (path, old))
    path.write_bytes(text.replace(old, new, 1))


def recompress(folder):
    with open(folder / "Packages", "rb") as source, open(folder / "Packages.gz", "wb") as out:
        subprocess.run(["gzip", "-9", "-n", "-c"], stdin=source, stdout=out, check=True)


def append_byte(path):
    with open(path, "ab") as out:
        out.write(b"\0")


native = "ten-program_%s_%s.deb" % (release.read_manifest(manifest)["version"], architecture)
def next_version(deb, version, folder, extra_field=b""):
    """DEB as the package of VERSION, with the Depends of a -dbgsym on it."""
    tree = work / "unpacked" / folder.name / deb.name
    tree.parent.mkdir(parents=True, exist_ok=True)
    must([dpkg_deb, "--raw-extract", deb, tree])
    control = tree / "DEBIAN" / "control"
    text = re.sub(rb"^Version: .*$", b"Version: " + version.encode(), control.read_bytes(), flags=re.M)
    text = re.sub(rb"^(Depends: ten-program) \(= [^)]*\)$", rb"\1 (= " + version.encode() + b")", text, flags=re.M)
    control.write_bytes(text + extra_field)
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / re.sub(r"_[^_]+_", "_%s_" % version, deb.name)
    must([dpkg_deb, "--root-owner-group", "--build", tree, target])
    return target


def with_control(deb, target, field, value):
    """DEB with its control FIELD set to VALUE, built as TARGET without
    dpkg-deb's checks, which would refuse what a hostile release holds."""
    tree = work / "unpacked" / target.parent.name / target.name
    tree.parent.mkdir(parents=True, exist_ok=True)
    must([dpkg_deb, "--raw-extract", deb, tree])
    control = tree / "DEBIAN" / "control"
    control.write_bytes(re.sub(rb"^%s: .*$" % field.encode(), ("%s: %s" % (field, value)).encode(),
                               control.read_bytes(), flags=re.M))
    must([dpkg_deb, "--root-owner-group", "--nocheck", "--build", tree, target])


def reindexed(folder):
    apt_repository.write_indexes(str(folder), ".", source_date)


def packages_twice(folder):
    text = (folder / "Packages").read_bytes()
    (folder / "Packages").write_bytes(text.split(b"\n\n")[0] + b"\n\n" + text)
    recompress(folder)


def symlinked(folder):
    aside = work / "aside" / folder.name
    aside.mkdir(parents=True)
    (folder / native).rename(aside / native)
    (folder / native).symlink_to(aside / native)


native_debs = [deb for deb in debs if deb.name.endswith("_%s.deb" % architecture)]
made = work / "made"
# The next release is this build's version with a "+1", which dpkg sorts
# after it, whatever the version is.
version = release.read_manifest(manifest)["version"]
higher_version = version + "+1"
higher = [next_version(deb, higher_version, made / "higher") for deb in native_debs]
other_bytes = [next_version(deb, version, made / "other-bytes", b"X-Other: 1\n") for deb in native_debs]
# What the indexes' reader must say of each tampered folder.
READER_CASES = [
    ("a .deb of other bytes", lambda f: shutil.copyfile(made / "other-bytes" / native, f / native),
     "Packages does not agree with ./" + native),
    ("a .deb that is none", lambda f: append_byte(f / native), "the .debs cannot be indexed"),
    ("a paragraph of Packages dropped",
     lambda f: (f / "Packages").write_bytes(b"\n\n".join((f / "Packages").read_bytes().split(b"\n\n")[1:])),
     "Packages does not name ./"),
    ("Packages naming a path outside",
     lambda f: replace_in(f / "Packages", b"Filename: ./", b"Filename: ../"), "not a .deb in ./"),
    ("Packages changed, Release not", lambda f: (replace_in(f / "Packages", b"Priority: optional", b"Priority: extra"),
                                                recompress(f)), "Release's SHA256 of Packages is not the file's"),
    ("Packages.gz not Packages", lambda f: replace_in(f / "Packages", b"Priority: optional", b"Priority: extra"),
     "Packages.gz is not a gzip copy of Packages"),
    ("a field twice", lambda f: replace_in(f / "Packages", b"Priority: optional\n",
                                           b"Priority: optional\nPriority: optional\n"), "the field Priority twice"),
    ("InRelease of other text", lambda f: replace_in(f / "InRelease", b"Origin: ten-program", b"Origin: another"),
     "InRelease does not carry the text of Release"),
    ("one version under two names",
     lambda f: (shutil.copyfile(f / native, f / native.replace("_" + architecture, "-1_" + architecture)),
                reindexed(f)), "are both ten-program"),
    ("a package name that is a path", lambda f: (with_control(f / native, f / "evil_1_all.deb", "Package", "../../evil"),
                                                 reindexed(f)), "control fields Debian does not allow: Package"),
    ("an architecture that is a command",
     lambda f: (with_control(f / native, f / "evil_1_all.deb", "Architecture", "amd64;touch x"), reindexed(f)),
     "control fields Debian does not allow: Architecture"),
    ("a .deb named by no control field", lambda f: ((f / native).rename(f / ("zz" + native)), reindexed(f)),
     "is not named by its control fields"),
    ("Packages naming one .deb twice", packages_twice, " twice"),
    ("a .deb that is a symbolic link", symlinked, "./%s is not a regular file" % native),
]
found = apt_repository.problems(str(first))
if found:
    fail("the indexes' reader finds faults in the release folder as made: %s" % "; ".join(found))
for name, change, wanted in READER_CASES:
    found = apt_repository.problems(str(tampered(re.sub(r"\W+", "-", name), change)))
    if not any(wanted in problem for problem in found):
        fail("the indexes' reader, on %s, does not say %r but: %s" % (name, wanted, "; ".join(found) or "nothing"))
    else:
        print("reader, %s: %s" % (name, "; ".join(found)))


# Dated a second after the first: apt takes a Release dated later than
# its clock for one not valid yet.
second = release_folder("release-higher", higher, source_date + 1)
conflicting = release_folder("release-other-bytes", other_bytes, source_date + 1)
before = {path: path.read_bytes() for path in repository.rglob("*") if path.is_file()}
status, said = run(COMMAND + ["add", conflicting, repository, "--key", key])
after = {path: path.read_bytes() for path in repository.rglob("*") if path.is_file()}
if status == 0 or "two releases may not carry one version" not in said:
    fail("a release of a version the repository holds, with other bytes, was not refused (status %d): %s"
         % (status, said))
elif before != after:
    fail("the refused release changed the repository")
else:
    print("a version the repository holds, with other bytes: refused, the repository as it was: %s"
          % said.strip().splitlines()[-1])


def garbled_signature(folder):
    lines = (folder / "InRelease").read_bytes().split(b"\n")
    end = lines.index(b"-----END PGP SIGNATURE-----")
    lines[end - 2] = b"A" * len(lines[end - 2])
    (folder / "InRelease").write_bytes(b"\n".join(lines))


def unlisted_deb(folder):
    shutil.copyfile(made / "other-bytes" / native, folder / native)
    must(COMMAND + ["write", folder, "--source-date", source_date + 1, "--key", key])


# A release that is not what its publisher signed is refused, the
# repository as it was.
ADD_REFUSED = [
    ("an InRelease signed by another key",
     lambda f: openpgp_signature.sign_clear(str(keys / "another.asc"), "", str(f / "Release"), str(f / "InRelease")),
     "InRelease is not a good signature"),
    ("an InRelease whose signature is garbage", garbled_signature, "InRelease is not a good signature"),
    ("a SHA256SUMS.asc by another key", lambda f: sign_sums(f, keys / "another.asc"),
     "SHA256SUMS.asc is not a good signature"),
    ("a .deb that SHA256SUMS does not list", unlisted_deb, "is not the file SHA256SUMS lists"),
]
for name, change, wanted in ADD_REFUSED:
    folder = work / "add-refused" / re.sub(r"\W+", "-", name)
    shutil.copytree(second, folder)
    change(folder)
    before = {path: path.read_bytes() for path in repository.rglob("*") if path.is_file()}
    status, said = run(COMMAND + ["add", folder, repository, "--key", key])
    after = {path: path.read_bytes() for path in repository.rglob("*") if path.is_file()}
    if status == 0 or wanted not in said or before != after:
        fail("add of a release with %s: status %d, the repository %s: %s"
             % (name, status, "as it was" if before == after else "changed", said))
    else:
        print("add of a release with %s: refused: %s" % (name, said.strip().splitlines()[-1]))


# The layout comes from the command: a refused add leaves a release's
# folder as it was, write indexes a folder's own .debs only and leaves a
# kept repository alone, and check reads a folder it may not write in.
elsewhere = work / "layout" / "release"
shutil.copytree(second, elsewhere)
status, said = run(COMMAND + ["add", first, elsewhere, "--key", key])
if status == 0 or (elsewhere / "pool").exists() or apt_repository.problems(str(elsewhere)):
    fail("add into a release's folder: status %d, pool/ %s, check: %s; %s" % (
        status, "made" if (elsewhere / "pool").exists() else "not made",
        "; ".join(apt_repository.problems(str(elsewhere))) or "nothing", said))
else:
    print("add into a release's folder: refused, the folder as it was: %s" % said.strip().splitlines()[-1])
below = work / "layout" / "folders-below"
shutil.copytree(first, below)
(below / "sub").mkdir()
shutil.copyfile(higher[0], below / "sub" / higher[0].name)
(below / "linked").symlink_to(made / "higher", target_is_directory=True)
status, said = run(COMMAND + ["write", below, "--source-date", source_date, "--key", key])
found = apt_repository.problems(str(below))
if status != 0 or found or re.search(rb"^Filename: (?!\./[^/]+$)", (below / "Packages").read_bytes(), re.M):
    fail("write of a folder with folders below it: status %d, %s; check: %s"
         % (status, said.strip(), "; ".join(found) or "nothing"))
else:
    print("write of a folder with folders below it: indexes its own .debs only")
status, said = run(COMMAND + ["write", repository, "--source-date", source_date, "--key", key])
if status == 0 or apt_repository.problems(str(repository)):
    fail("write of a kept repository was not refused, or changed it: status %d, %s" % (status, said))
else:
    print("write of a kept repository: refused: %s" % said.strip())
# Root writes anywhere, so root checks as nobody, in copies that nobody
# reaches wherever the build folder is, from a folder closed to nobody.
as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if os.geteuid() == 0 else []
readable = pathlib.Path(tempfile.mkdtemp(prefix="ten-program-apt-check."))
atexit.register(shutil.rmtree, readable, True)
shutil.copytree(PACKAGING, readable / "packaging")
readable.chmod(0o755)
# A current folder closed to the checker, as a user's may be.
closed = readable / "closed"
closed.mkdir(mode=0o700 if as_nobody else 0o755)
for folder in (first, repository):
    folder = shutil.copytree(folder, readable / folder.name)
    folder.chmod(0o555)
    status, said = run(as_nobody + [sys.executable, "-I", readable / "packaging" / "apt_repository.py", "check", folder],
                       cwd=closed)
    folder.chmod(0o755)
    if status != 0 or list(folder.glob(".apt-repository.*")):
        fail("check of %s, which it may not write in: status %d: %s" % (folder.name, status, said))
    else:
        print("check of %s, which it may not write in: no faults" % folder.name)


def pool_filled(folder):
    for deb in higher:
        shutil.copyfile(deb, folder / "pool" / deb.name)


def half_copied(folder):
    copy = folder / "pool" / (".incoming.%s.partial" % higher[0].name)
    copy.write_bytes(higher[0].read_bytes()[:1000])


def packages_written(folder):
    pool_filled(folder)
    ahead = work / "interrupted" / (folder.name + "-ahead")
    shutil.copytree(folder, ahead)
    apt_repository.write_indexes(str(ahead), "pool", source_date + 1)
    for index in ("Packages", "Packages.gz"):
        shutil.copyfile(ahead / index, folder / index)
    (folder / ".apt-repository.left").mkdir()


# An add stopped part of the way leaves the repository as each step
# left it; the next add finishes it.
INTERRUPTED = [
    ("the .debs in the pool, the indexes not written", pool_filled),
    ("a copy half made", half_copied),
    ("Packages written, Release and InRelease not, a scratch folder left", packages_written),
]
for name, stop in INTERRUPTED:
    folder = work / "interrupted" / re.sub(r"\W+", "-", name)
    shutil.copytree(repository, folder)
    stop(folder)
    indexed = [problem for problem in apt_repository.problems(str(folder)) if ".incoming." in problem]
    status, said = run(COMMAND + ["add", second, folder, "--key", key])
    left = [path.name for path in folder.rglob(".*")]
    found = apt_repository.problems(str(folder))
    if status != 0 or found or left or indexed:
        fail("add after an add stopped with %s: status %d, %s; faults: %s; left: %s; %s"
             % (name, status, said.strip(), "; ".join(found) or "none", left, "; ".join(indexed)))
    else:
        print("add after an add stopped with %s: %s" % (name, said.strip()))


keyrings = tempfile.mkdtemp(prefix="ten-program-apt-keys.")
os.chmod(keyrings, 0o755)
atexit.register(shutil.rmtree, keyrings, True)


class Tree:
    """apt and dpkg of their own, in a folder: nothing of the machine's
    configuration or package database is read or written."""

    def __init__(self, name, folder, signed_by=certificate):
        self.root = work / "trees" / name
        for sub in ("etc/apt/apt.conf.d", "etc/apt/sources.list.d", "etc/apt/preferences.d",
                    "etc/apt/trusted.gpg.d", "etc/apt/keyrings", "var/lib/apt/lists/partial",
                    "var/cache/apt/archives/partial", "var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log/apt"):
            (self.root / sub).mkdir(parents=True)
        (self.root / "var/lib/dpkg/status").touch()
        # A source line holds no space: the URI's are encoded, and the key
        # is where a path has none.
        keyring = pathlib.Path(keyrings) / (name + ".asc")
        shutil.copyfile(signed_by, keyring)
        keyring.chmod(0o644)
        (self.root / "etc/apt/sources.list.d/ten-program.list").write_text(
            "deb [signed-by=%s] file:%s ./\n" % (keyring, urllib.parse.quote(str(folder))))
        self.config = self.root / "apt.conf"
        # --force-not-root lets an ordinary user's dpkg install into the
        # tree, which it owns; for root it changes nothing.
        self.config.write_text(
            'Dir "{root}/";\nDir::State::status "{root}/var/lib/dpkg/status";\n'
            'Dir::Bin::apt-key "/usr/bin/apt-key";\n'
            'APT::Architecture "{arch}";\nAPT::Architectures {{ "{arch}"; }};\n'
            'DPkg::Options {{ "--root={root}"; "--force-not-root"; "--log={root}/var/log/dpkg.log"; }};\n'
            .format(root=self.root, arch=architecture))

    def apt(self, *arguments):
        environment = {"APT_CONFIG": str(self.config), "LC_ALL": "C", "DEBIAN_FRONTEND": "noninteractive",
                       "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
        return run(["apt-get", "--yes", "--quiet"] + list(arguments), env=environment, stdin=subprocess.DEVNULL)

    def version(self, package):
        status, output = run(["dpkg-query", "--admindir=%s" % (self.root / "var/lib/dpkg"), "--show",
                              "--showformat=${Status} ${Version}", package])
        return output.split()[-1] if status == 0 and output.startswith("install ok installed") else None

    def program_problem(self):
        program = self.root / "usr/bin/ten-program"
        if not program.is_file():
            return "it installed no %s" % program
        done = subprocess.run([program], capture_output=True)
        if done.returncode != 0 or done.stdout != EXPECTED or done.stderr:
            return "its program wrote %r, %r, status %d" % (done.stdout, done.stderr, done.returncode)
        return None

    def symbols_found(self):
        _, lines = run([gdb, "-batch", "-nx", "-iex", "set debug-file-directory %s" % (self.root / "usr/lib/debug"),
                        "-ex", "info functions main", self.root / "usr/bin/ten-program"])
        return bool(re.search(r"File [^\n]*main\.cpp:\n[0-9]+:\tint main\(", lines)), lines


def installs(name, folder):
    """A tree that has installed ten-program from FOLDER, or None."""
    tree = Tree(name, folder)
    for step in (("update",), ("install", "ten-program")):
        status, output = tree.apt(*step)
        if status != 0:
            fail("apt-get %s from %s failed (status %d):\n%s" % (" ".join(step), name, status, output))
            return None
    problem = tree.program_problem()
    if problem:
        fail("apt-get install ten-program from %s: %s" % (name, problem))
        return None
    print("apt-get update and install ten-program from %s: %s installed, its program writes its %d bytes"
          % (name, tree.version("ten-program"), len(EXPECTED)))
    return tree


installs("the-release-folder", first)

# The refused repositories, each the repository with one change.
REFUSED = [
    ("a changed Packages", lambda f: (replace_in(f / "Packages", b"Priority: optional", b"Priority: extra"),
                                      recompress(f))),
    ("a changed .deb", lambda f: append_byte(f / "pool" / native)),
    ("an InRelease signed by another key",
     lambda f: openpgp_signature.sign_clear(str(keys / "another.asc"), "", str(f / "Release"), str(f / "InRelease"))),
    ("no InRelease, the Release unsigned", lambda f: (f / "InRelease").unlink()),
]
for name, change in REFUSED:
    folder = work / "refused" / re.sub(r"\W+", "-", name)
    shutil.copytree(repository, folder)
    change(folder)
    tree = Tree(re.sub(r"\W+", "-", name), folder)
    update_status, update_said = tree.apt("update")
    install_status, install_said = tree.apt("install", "ten-program")
    if install_status == 0 or tree.version("ten-program") or (tree.root / "usr/bin/ten-program").exists():
        fail("apt-get accepted a repository with %s, and installed from it:\n%s%s" % (name, update_said, install_said))
        continue
    by = "update" if update_status != 0 else "install"
    said = update_said if update_status != 0 else install_said
    reason = [line for line in said.splitlines() if line.startswith(("E:", "W:"))]
    print("a repository with %s: refused by apt-get %s: %s" % (name, by, " / ".join(reason[:2])))

# A repository apt has read already, whose InRelease another key then
# signs: apt-get update warns, keeps the lists it had, and ends well.
resigned = work / "refused" / "resigned-after-update"
shutil.copytree(repository, resigned)
tree = installs("resigned-after-update", resigned)
if tree:
    openpgp_signature.sign_clear(str(keys / "another.asc"), "", str(resigned / "Release"), str(resigned / "InRelease"))
    status, said = tree.apt("update")
    if status != 0 or "previous index files will be used" not in said or not re.search("NO_PUBKEY|Missing key", said):
        fail("apt-get update of a repository read before, now signed by another key, did not end well with "
             "the warning installing.md gives (status %d):\n%s" % (status, said))
    else:
        print("a repository read before, then signed by another key: apt-get update warns and ends with status 0")

tree = installs("the-repository", repository)
if tree:
    found, lines = tree.symbols_found()
    if found:
        fail("gdb finds the program's symbols before ten-program-dbgsym is installed:\n" + lines)
    status, output = tree.apt("install", "ten-program-dbgsym")
    found, lines = tree.symbols_found()
    if status != 0:
        fail("apt-get install ten-program-dbgsym failed (status %d):\n%s" % (status, output))
    elif not found:
        fail("gdb does not find the program's symbols in the installed ten-program-dbgsym:\n" + lines)
    else:
        print("apt-get install ten-program-dbgsym: gdb finds the program's main in main.cpp")
    must(COMMAND + ["add", second, repository, "--key", key])
    for step in (("update",), ("upgrade",)):
        status, output = tree.apt(*step)
        if status != 0:
            fail("apt-get %s after a higher release was added failed (status %d):\n%s" % (step[0], status, output))
    versions = [tree.version(package) for package in ("ten-program", "ten-program-dbgsym")]
    problem = tree.program_problem()
    if versions != [higher_version, higher_version] or problem:
        fail("apt-get upgrade, a higher release added: installed %s; %s" % (versions, problem))
    else:
        print("a higher release added to the repository: apt-get upgrade installs %s of both packages" % versions[0])

if failures:
    sys.exit("check-apt-repository.py: %d failed:\n  %s" % (len(failures), "\n  ".join(failures)))
print("The apt repositories: apt-get (as %s) accepts, installs and upgrades what is signed, and refuses the rest"
      % ("root" if os.geteuid() == 0 else "an ordinary user"))
