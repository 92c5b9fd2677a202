#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The package step: every package of a release, and its records, made
into one folder, as the plan that configure wrote (package-plan.json,
cmake/Packaging.cmake) describes the builds.

    make_release.py PLAN

Each program the plan lists is installed once into a staging folder, its
Linux program stripped once there, and each of its packages is written
from that staging: the .deb and its -dbgsym by debhelper
(debian_packages.py), the .tar.gz and the ZIP as reproducible archives
(reproducible_archive.py), the Windows program signed as the publisher
asks (windows_signature.py).  Then the source archive
(source_archive.py).  Each file goes into one model of the release
(release.py) with its kind, platform and programs, and the records are
written from it: the manifest, the SBOM, the .buildinfo and SHA256SUMS,
which, when the publisher has set a key, is signed into SHA256SUMS.asc
(openpgp_signature.py).  The .debs are indexed as an apt repository
(apt_repository.py) before the records, which list the indexes; with a
key, InRelease is signed after, beside SHA256SUMS.asc.

The release folder is whole or empty, never in between: the release is
made and checked in a staging folder, and takes its place in one rename
only when every check has passed.  A run that fails, or is stopped, leaves
it empty, or, stopped before it began, as the last good run left it.  One
run at a time: a second one stops at once.
"""

import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import zipfile

# No compiled copy is left beside the module: the source folder of a build
# from a source archive goes whole into the source archive it makes.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import apt_repository  # noqa: E402
import debian_packages  # noqa: E402
import linked_members  # noqa: E402
import openpgp_signature  # noqa: E402
import release as records  # noqa: E402
import reproducible_archive  # noqa: E402
import source_archive  # noqa: E402
import source_date  # noqa: E402
import windows_signature  # noqa: E402
from facts import Unknown  # noqa: E402


def read_plan(path):
    """The plan at PATH, each platform with the facts its own build's plan
    gives of it."""
    with open(path, encoding="utf-8") as text:
        plan = json.load(text)
    for entry in plan["platforms"]:
        with open(entry["plan"], encoding="utf-8") as text:
            entry.update(json.load(text)["platform"])
    return plan


def refusal(plan):
    """Why the plan cannot give a release at all, before anything is made,
    or None."""
    publisher = plan["publisher"]
    if publisher["signing_certificate"] and publisher["signed_release"]:
        return ("TEN_PROGRAM_SIGNING_CERTIFICATE and TEN_PROGRAM_SIGNED_RELEASE are both set: a release is signed "
                "with a certificate, or rebuilt with the signatures of one already signed, not both")
    if publisher["signing_certificate"] or publisher["openpgp_key"]:
        problem = records.maintainer_problem(publisher["maintainer"])
        if problem:
            return ('TEN_PROGRAM_MAINTAINER is "%s", and %s: a signed release names its maintainer as the supplier '
                    'and author its users write to.  Set it to yours, -DTEN_PROGRAM_MAINTAINER="Name <address>", '
                    "or sign nothing; nothing was made" % (publisher["maintainer"], problem))
    problems = [problem for _, found, _ in linked_members.review(plan["platforms"]) for problem in found]
    if problems:
        return ("The programs hold members whose licences no review gives; nothing was made:\n  "
                + "\n  ".join(problems))
    return None


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def release_tools(plan, signed):
    """The package step's own tools that shaped the release's bytes, which
    its records name and a rebuild installs: debhelper, dpkg-gencontrol
    and dpkg-deb, which make the Debian packages, the archivers, git, which
    lists the source, each platform's binutils that strip its program,
    apt-ftparchive, which indexes the .debs, and
    python-debian, which writes the .buildinfo."""
    from debian import deb822
    tools = plan["tools"]
    used = [tools[name] for name in ("dh_strip", "dpkg_gencontrol", "dpkg_deb", "tar", "gzip", "zip", "git")
            if tools[name]] + [deb822.__file__]
    for entry in plan["platforms"]:
        used += [entry["binutils"][name] for name in ("strip", "objcopy") if name in entry["binutils"]]
    # apt-ftparchive indexes the .debs; a signed release carries
    # osslsigncode's signatures, and a rebuild needs it to attach them again.
    used += [tools["apt_ftparchive"]] if any("DEB" in entry["formats"] for entry in plan["platforms"]) else []
    return used + ([tools["osslsigncode"]] if signed else [])


def package_platform(entry, plan, release, staging, date):
    """The packages of the program of ENTRY, a platform of the plan, into
    the release; returns whether its program is signed."""
    work = os.path.join(staging, entry["id"])
    install = os.path.join(work, "install")
    environment = {name: value for name, value in os.environ.items() if name != "DESTDIR"}
    reproducible_archive.run([plan["tools"]["cmake"], "--install", entry["build_dir"], "--prefix", install],
                             env=environment)
    program = os.path.join(install, entry["installed_program"])
    program_name = os.path.basename(program)
    top = entry["top"]
    kept = os.path.join(staging, "programs", entry["id"], program_name)
    os.makedirs(os.path.dirname(kept))
    signed = False

    if entry["format"] == "elf":
        if not entry["linked_statically"]:
            raise Unknown("The packages hold a program linked statically, which needs no libraries of the system; "
                          "%s links it dynamically (TEN_PROGRAM_STATIC_PIE)" % entry["build_dir"])
        # Stripped once, by dh_strip as it makes the -dbgsym: the .deb and
        # the .tar.gz hold the same bytes.
        if "DEB" not in entry["formats"]:
            raise Unknown("%s's formats are %s: a Linux program is stripped as its -dbgsym package is made, "
                          "and DEB is among them" % (entry["id"], ", ".join(entry["formats"])))
        deb, dbgsym = debian_packages.make(entry, plan, install, work, release.folder, date)
        installed = "usr/" + entry["installed_program"]
        release.add("deb", deb, entry["id"], entry["debian_architecture"], entry["package"]).programs.append(
            records.Program(installed, kept, kept))
        release.add("dbgsym", dbgsym, entry["id"], entry["debian_architecture"], entry["package"] + "-dbgsym")
        if "TGZ" in entry["formats"]:
            shutil.copytree(install, os.path.join(work, "tgz", top), symlinks=True)
            reproducible_archive.write_tar_gz(os.path.join(work, "tgz"), os.path.join(release.folder, top + ".tar.gz"),
                                              date, plan["tools"])
            release.add("tar.gz", top + ".tar.gz", entry["id"]).programs.append(
                records.Program("%s/%s" % (top, entry["installed_program"]), kept, kept))
    elif entry["format"] == "pe" and "ZIP" in entry["formats"]:
        # The texts get the CR LF line ends of Windows, here and nowhere else.
        for name in sorted(os.listdir(install)):
            if name.endswith(".txt"):
                path = os.path.join(install, name)
                with open(path, "rb") as text:
                    content = text.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                with open(path, "wb") as text:
                    text.write(content)
        unsigned = os.path.join(work, program_name)
        os.rename(program, unsigned)
        if sha256(unsigned) != sha256(entry["binary"]):
            raise Unknown("%s installs a %s that is not the program built and tested" % (entry["build_dir"], program_name))
        member = "%s/%s" % (top, program_name)
        signed = windows_signature.signed_program(
            unsigned, program, entry["binary"], plan["publisher"], "%s %s" % (entry["package"], plan["version"]),
            top, member, work, plan["tools"]["osslsigncode"])
        shutil.copytree(install, os.path.join(work, "zip", top), symlinks=True)
        reproducible_archive.write_zip(os.path.join(work, "zip"), os.path.join(release.folder, top + ".zip"), date,
                                       plan["tools"])
        release.add("zip", top + ".zip", entry["id"]).programs.append(records.Program(member, kept, unsigned))
    shutil.copyfile(program, kept)
    return signed


def remove_tree(path):
    """PATH, when it is there, and everything below it, never across a
    mount: a bind left below a folder would take the files it shows
    along."""
    if not os.path.lexists(path):
        return
    done = subprocess.run(["rm", "-rf", "--one-file-system", "--", path], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise Unknown("%s cannot be removed: %s" % (path, done.stderr.strip()))


def check_as_published(release):
    """Stops unless the release's folder, read back, holds what its records
    say: every file SHA256SUMS lists with the checksum it gives, and each
    ZIP's program the one that was signed and put in it."""
    with open(os.path.join(release.folder, records.SUMS), encoding="utf-8") as text:
        for line in text:
            digest, name = line.rstrip("\n").split("  ", 1)
            if sha256(os.path.join(release.folder, name)) != digest:
                raise Unknown("%s, read back, is not what SHA256SUMS gives: nothing was made" % name)
    for file in release.of_kind("zip"):
        with zipfile.ZipFile(file.path) as archive:
            for program in file.programs:
                if hashlib.sha256(archive.read(program.member)).hexdigest() != sha256(program.path):
                    raise Unknown("%s in %s is not the program that was signed and put in it: nothing was made"
                                  % (program.member, file.name))


def build_architecture(plan):
    """The architecture of the system that made the release, dpkg's own
    name, which the .buildinfo records."""
    done = subprocess.run([plan["tools"]["dpkg"], "--print-architecture"], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0 or not done.stdout.strip():
        raise Unknown("dpkg cannot name the architecture of this system, which the .buildinfo records")
    return done.stdout.strip()


def signing_tools(plan):
    """The tools that sign and index, by the names the signing modules
    know them by, as configure found them."""
    tools = plan["tools"]
    return {"sqop": tools["sqop"], "gpg": tools["gpg"], "gpgv": tools["gpgv"],
            "apt-ftparchive": tools["apt_ftparchive"], "gzip": tools["gzip"]}


def sign_checksums(plan, folder):
    """SHA256SUMS signed into SHA256SUMS.asc with the publisher's key, when
    one is set."""
    key, password_file = plan["publisher"]["openpgp_key"], plan["publisher"]["openpgp_password_file"]
    if not key:
        print("SHA256SUMS is not signed: no TEN_PROGRAM_OPENPGP_KEY is set")
        return
    found = signing_tools(plan)
    fingerprint = openpgp_signature.sign_detached(key, password_file or None, os.path.join(folder, "SHA256SUMS"),
                                                  os.path.join(folder, "SHA256SUMS.asc"), found)
    print("Signed SHA256SUMS with %s, key %s: SHA256SUMS.asc" % (key, fingerprint))
    if os.path.exists(os.path.join(folder, apt_repository.RELEASE)):
        apt_repository.sign_release(folder, key, password_file, found)
        print("Signed the apt repository's Release with the same key: InRelease")


def make_release(plan):
    output, staging = plan["output"], plan["staging"]
    source_dir = plan["source_dir"]
    problem = refusal(plan)
    if problem:
        raise Unknown(problem)

    # The last release is moved aside in one step and then removed, so that
    # it is never seen half deleted.
    remove_tree(output + ".old")
    if os.path.lexists(output):
        os.rename(output, output + ".old")
    os.makedirs(output)
    remove_tree(output + ".old")
    remove_tree(staging)

    source_date.GIT = plan["tools"]["git"] or source_date.GIT
    date = source_date.source_date(source_dir)
    os.environ["SOURCE_DATE_EPOCH"] = str(date)
    # dpkg's facts, for the records, as configure's dpkg-query gives them.
    os.environ["DPKG_QUERY"] = plan["tools"]["dpkg_query"]
    folder = os.path.join(staging, "release")
    os.makedirs(folder)
    release = records.Release(folder, plan["version"], date, plan["publisher"], plan["shaping_settings"],
                              {entry["id"]: entry for entry in plan["platforms"]})
    signed = False
    for entry in plan["platforms"]:
        signed = package_platform(entry, plan, release, staging, date) or signed
    release.signed = signed

    name = "%s-%s" % (plan["name"], plan["version"])
    release.files.insert(0, records.File(folder, "source", name + ".tar.gz"))
    release.commit = source_archive.write(source_dir, name, date, os.path.join(staging, "source"),
                                          os.path.join(folder, name + ".tar.gz"), plan["tools"])

    # Every file the records describe is made before they are written: the
    # indexes of the .debs as an apt repository depend on the .debs and the
    # date alone, so that a rebuild, which has no key, gives them again;
    # only InRelease, signed after, makes them a repository apt accepts.
    if release.of_kind("deb"):
        apt_repository.write_indexes(folder, ".", date, found=signing_tools(plan))
        for index in apt_repository.INDEXES:
            release.add("apt-index", index)

    release.write(build_architecture(plan), release_tools(plan, signed))
    sign_checksums(plan, folder)
    check_as_published(release)

    # The release folder is empty; a folder renamed onto an empty one takes
    # its place in one step.
    os.rename(folder, output)
    with open(os.path.join(output, "SHA256SUMS"), encoding="utf-8") as sums:
        print("Packages in %s:\n%s" % (output, sums.read()), end="")


def main(arguments):
    if len(arguments) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        plan = read_plan(arguments[0])
        lock_path = plan["output"] + ".lock"
        with open(lock_path, "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise Unknown("Another package command is making the packages of %s (it holds %s): let it end, "
                              "then run this one again" % (os.path.dirname(plan["output"]), lock_path))
            make_release(plan)
    except (Unknown, OSError, KeyError) as error:
        print("The packages cannot be made: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
