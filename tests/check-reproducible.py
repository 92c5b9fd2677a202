#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds the project twice more, packages included, the two builds as
unlike as two builders' machines: the first from a git checkout in a
short path, the second from the first one's source archive, unpacked in a
longer path on another file system where there is one, on one CPU, with
another umask, time zone, language, charset and, when this runs as root,
user and a folder that lists its files in a shuffled order.  Both take the
build under test's settings that shape the bytes, from its initial-cache
file; a setting that still comes out otherwise in either is named.  Fails,
naming each file, unless both give the same programs and packages, byte
for byte, and the same as the build under test: every file its manifest
names, the manifest and SHA256SUMS; only SHA256SUMS.asc, an OpenPGP
signature dated when it is made, is not compared.  A build with no
certificate rebuilds a signed release as a rebuilder does: with the
signatures of the release it rebuilds (TEN_PROGRAM_SIGNED_RELEASE).

With --source-date, the first build is dated by SOURCE_DATE_EPOCH, which
the second finds in the archive: a date, say, still to come on the
builders' clocks.  With --signed, the first build signs its release, the
.exe with a throwaway certificate, time-stamped by a throwaway RFC 3161
authority on 127.0.0.1 (timestamp-authority.py), and SHA256SUMS with a
throwaway OpenPGP key, as a publisher does; osslsigncode must find the
time stamp good and verify-release the release whole, and the second
build rebuilds it, counter-signature and all.  The build under
test, dated or signed otherwise, then has only its programs compared.

    check-reproducible.py --cmake P --source DIR --build DIR --work-dir DIR --generator G
        --settings .../shaping-settings.cmake --release ten-program-1.0.0
        [--disorderfs P --fusermount P] [--source-date SECONDS] [--signed --openssl P --osslsigncode P]
        --program ID FORMAT PATH ...
"""

import argparse
import atexit
import hashlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True
TESTS = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(TESTS.parent / "packaging"))
import release  # noqa: E402
import source_date  # noqa: E402

# The rules this check shares with the build's CMake stay there, their one
# place.
CMAKE_RULES = TESTS / "cmake-rules.cmake"
# The CMake that runs the tests, as --cmake names it.
CMAKE = None
SIGNING_MAINTAINER = "ten-program tests <tests@ten-program.org>"
# Where a publisher says the files are had, which the SBOM then gives.
RELEASE_URL = "https://releases.ten-program.org/1.0.0"


class Failure(Exception):
    """The check cannot go on."""


def stopped(number, frame):
    raise KeyboardInterrupt(signal.Signals(number).name)


def run(command, given=None):
    """COMMAND's output, which must succeed, given GIVEN as its standard
    input, if any; what it writes to standard error is shown only when it
    fails.  It runs in a process group of its
    own, which is ended with this check, so that nothing it started
    outlives it or keeps a folder busy."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL if given is None else subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        output, errors = process.communicate(None if given is None else given.encode())
    except BaseException:
        for sent in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sent)
            except ProcessLookupError:
                break
            try:
                process.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                continue
        raise
    output, errors = output.decode(errors="replace"), errors.decode(errors="replace")
    if process.returncode != 0:
        raise Failure("%s failed (%d):\n%s%s" % (" ".join(map(str, command)), process.returncode, output, errors))
    return output


def write_settings(path, **values):
    """PATH, an initial cache that sets each of VALUES, as
    cmake/Settings.cmake, its one writer, writes it."""
    run([CMAKE, "-DACTION=settings", "-DFILE=%s" % path, "-DVARS=%s" % ";".join(values)]
        + ["-D%s=%s" % item for item in values.items()] + ["-P", CMAKE_RULES])


def append(path, text):
    with open(path, "a", encoding="utf-8") as out:
        out.write(text)


def is_checkout(folder):
    """(whether git reads FOLDER as the top of a checkout of its own, why
    not), as the package step decides it for the source date."""
    why = source_date.checkout_problem(str(folder))
    return why is None, (why or "").strip()


def mounted(path):
    """Whether PATH is a mount point, as the kernel lists them, with its
    spaces, tabs, newlines and backslashes in octal: a FUSE folder whose
    server is gone cannot even be looked at."""
    listed = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
    for character in "\\ \t\n":
        listed = listed.replace(character, "\\%03o" % ord(character))
    with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as table:
        return any(line.split(" ")[4] == listed for line in table)


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.file_digest(data, "sha256").hexdigest()


def signed_release_settings(folder, settings, manifest_name):
    """SETTINGS, for a build that rebuilds the release in FOLDER, get its
    signatures, when it has any."""
    if release.read_manifest(folder / manifest_name)["authenticode_signed"]:
        signed = settings.with_name(settings.name + ".signed")
        write_settings(signed, TEN_PROGRAM_SIGNED_RELEASE=folder)
        append(settings, signed.read_text(encoding="utf-8"))


def start_timestamp_authority(folder, openssl):
    """The URL of a time-stamping authority that serves until this check
    ends, and the root certificate its time stamps chain to."""
    authority = subprocess.Popen([sys.executable, TESTS / "timestamp-authority.py", folder, openssl],
                                 stdin=subprocess.PIPE, start_new_session=True)
    atexit.register(lambda: (authority.stdin.close(), authority.wait()))
    deadline = time.monotonic() + 60
    while not (folder / "url").exists():
        if authority.poll() is not None or time.monotonic() > deadline:
            raise Failure("the time-stamping authority did not start (status %s)" % authority.poll())
        time.sleep(0.1)
    return (folder / "url").read_text().strip(), folder / "root.pem"


def check_signed_release(folder, secrets, timestamp_root, osslsigncode):
    """The release in FOLDER as its users check it: the .exe's signature
    and its time stamp by osslsigncode, the whole release by
    verify-release with the publisher's OpenPGP certificate."""
    manifest = release.read_manifest(next(folder.glob("*.manifest.json")))
    programs = [(e["in"], e["member"]) for e in manifest["files"] if e["kind"] == "program"]
    for zip_name, member in programs:
        with zipfile.ZipFile(folder / zip_name) as archive:
            program = secrets / os.path.basename(member)
            program.write_bytes(archive.read(member))
        said = run([osslsigncode, "verify", "-in", program, "-CAfile", secrets / "certificate.pem",
                    "-TSA-CAfile", timestamp_root])
        if "Timestamp Server Signature verification: ok" not in said:
            raise Failure("%s in %s has no time stamp that osslsigncode verifies:\n%s" % (member, zip_name, said))
    if not shutil.which("sqv"):
        print("The signed release is not checked with verify-release, which needs sqv: it is not installed")
        return
    sbom = json.loads(next(folder.glob("*.cdx.json")).read_text())
    for component in sbom["components"]:
        if component["type"] == "file":
            where = {r["url"] for r in component["externalReferences"] if r["type"] == "distribution"}
            if where != {"%s/%s" % (RELEASE_URL, component["name"])}:
                raise Failure("the SBOM has %s at %s, not at the publisher's address %s" % (
                    component["name"], ", ".join(sorted(where)), RELEASE_URL))
    said = run([TESTS.parent / "packaging" / "verify-release", "--key", secrets / "certificate.asc", folder])
    print("The signed release, its programs time-stamped (%d): %s" % (len(programs), said.strip().splitlines()[-1]))


def sign_as_a_publisher(work, settings, openssl):
    """SETTINGS sign the release, with a certificate and an OpenPGP key
    made here and never kept, and time-stamp its programs; where the
    secrets lie, and the root of the time stamps."""
    timestamp_url, timestamp_root = start_timestamp_authority(work / "timestamp-authority", openssl)
    secrets = work / "secrets"
    secrets.mkdir()
    (secrets / "password").write_text("throwaway\n", encoding="utf-8")
    run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=ten-program test signer", "-keyout", secrets / "key.pem", "-out", secrets / "certificate.pem"])
    run([openssl, "pkcs12", "-export", "-in", secrets / "certificate.pem", "-inkey", secrets / "key.pem",
         "-out", secrets / "certificate.p12", "-passout", "file:%s" % (secrets / "password")])
    # Made by sqop, which signs: some Ed25519 keys that gpg writes, Debian
    # 13's Sequoia cannot read.
    sqop = shutil.which("sqop")
    if not sqop:
        raise Failure("sqop, which makes the throwaway OpenPGP key, is not installed")
    key = run([sqop, "generate-key", "ten-program test <test@ten-program.invalid>"])
    (secrets / "openpgp-key.asc").write_text(key, encoding="utf-8")
    (secrets / "certificate.asc").write_text(run([sqop, "extract-cert"], key), encoding="utf-8")
    write_settings(work / "signing-settings.cmake", TEN_PROGRAM_SIGNING_CERTIFICATE=secrets / "certificate.p12",
                   TEN_PROGRAM_SIGNING_PASSWORD_FILE=secrets / "password",
                   TEN_PROGRAM_SIGNING_TIMESTAMP_URL=timestamp_url,
                   TEN_PROGRAM_OPENPGP_KEY=secrets / "openpgp-key.asc")
    append(settings, (work / "signing-settings.cmake").read_text(encoding="utf-8"))
    return secrets, timestamp_root


def build(source, binary, settings, generator, mask, as_user, environment):
    """Configures, builds and packages, under that umask and environment,
    as whoever AS_USER names."""
    shell = as_user + ["env"] + environment + ["HOME=%s" % binary, "sh", "-c", 'umask %s && exec "$@"' % mask, "sh"]
    run(shell + [CMAKE, "-S", source, "-B", binary, "-G", generator, "-C", settings, "-DBUILD_TESTING=OFF"])
    run(shell + [CMAKE, "--build", binary])
    run(shell + [CMAKE, "--build", binary, "--target", "ten-program-packages"])


def first_source_tree(source, first_source):
    """A clone of the repository holding, and tracking, the files that the
    source under test tracks as they are there, so that changes not yet
    committed are built too."""
    checkout, why = is_checkout(source)
    if not checkout:
        print("Not a git checkout (%s): the first build is of a copy" % why)
        shutil.copytree(source, first_source, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if n in ("build", ".git")])
        return
    run(["git", "clone", "--quiet", "--shared", "--no-checkout", source, first_source])
    tracked = run(["git", "-C", source, "ls-files", "-z"]).split("\0")
    for name in filter(None, tracked):
        (first_source / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source / name, first_source / name, follow_symlinks=False)
    run(["git", "-C", first_source, "add", "--all"])


def compare_settings(wanted_file, builds):
    """The settings each build came out with, against the build under
    test's: its value is what counts, not its type."""
    wanted = release.read_settings(wanted_file)
    differ = []
    for build_dir in builds:
        got = dict(release.read_settings(build_dir / "shaping-settings.cmake"))
        for name, value in wanted:
            if name not in got:
                differ.append('the setting %s is missing from %s, not "%s"' % (name, build_dir, value))
            elif got[name] != value:
                differ.append('the setting %s differs in %s: "%s", not "%s"' % (name, build_dir, got[name], value))
    return differ


def main(arguments):
    parser = argparse.ArgumentParser(prog="check-reproducible.py")
    for option in ("cmake", "source", "build", "work-dir", "generator", "settings", "release"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--disorderfs", default="")
    parser.add_argument("--fusermount", default="")
    parser.add_argument("--source-date", default="")
    parser.add_argument("--signed", action="store_true")
    parser.add_argument("--openssl", default="")
    parser.add_argument("--osslsigncode", default="")
    parser.add_argument("--program", nargs=3, action="append", default=[], metavar=("ID", "FORMAT", "PATH"))
    options = parser.parse_args(arguments)
    # Each line in its place among those of the tools this runs.
    sys.stdout.reconfigure(line_buffering=True)
    global CMAKE
    CMAKE = options.cmake
    if options.signed and not (options.openssl and options.osslsigncode):
        parser.error("--signed needs --openssl and --osslsigncode")
    if bool(options.disorderfs) != bool(options.fusermount):
        parser.error("--disorderfs and --fusermount go together")
    source, build_dir = pathlib.Path(options.source), pathlib.Path(options.build)
    work = pathlib.Path(options.work_dir)
    manifest_name = options.release + ".manifest.json"
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stopped)

    # Each build finds its date itself: the first from git, the second from
    # the archive's date file.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    first_date = ["SOURCE_DATE_EPOCH=%s" % options.source_date] if options.source_date else []

    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    # A signed release must name a maintainer who can be written to, and
    # is published at an address: both builds name these, where the build
    # under test has the placeholder and no address.
    wanted_settings = pathlib.Path(options.settings)
    if options.signed:
        wanted_settings = work / "shaping-settings.cmake"
        write_settings(wanted_settings, **dict(release.read_settings(options.settings),
                                               TEN_PROGRAM_MAINTAINER=SIGNING_MAINTAINER,
                                               TEN_PROGRAM_RELEASE_URL=RELEASE_URL))
    first_settings = work / "first-settings.cmake"
    shutil.copyfile(wanted_settings, first_settings)
    if options.signed:
        secrets, timestamp_root = sign_as_a_publisher(work, first_settings, options.openssl)
    elif not options.source_date and (build_dir / "packages" / manifest_name).exists():
        signed_release_settings(build_dir / "packages", first_settings, manifest_name)

    first_source, first = work / "a" / "src", work / "a" / "build"
    first_source_tree(source, first_source)
    # GNU binutils translate their output into the language LANGUAGE names
    # in any locale but C, and into the locale's: the first build has the
    # one, the second the other.
    build(first_source, first, first_settings, options.generator, "0022", [],
          ["TZ=UTC", "LC_ALL=C.UTF-8", "LANGUAGE=fr"] + first_date)
    first_release = release.read_manifest(first / "packages" / manifest_name)
    if options.signed:
        check_signed_release(first / "packages", secrets, timestamp_root, options.osslsigncode)

    tag = hashlib.md5(str(work).encode()).hexdigest()
    shm_file_system, work_file_system = run(["stat", "-f", "-c", "%T", "/dev/shm", work]).split()
    if shm_file_system == "tmpfs" and work_file_system != "tmpfs":
        second_root = pathlib.Path("/dev/shm/ten-program-reproduce-" + tag)
    else:
        # Outside the build folder, which the second user may not enter.
        second_root = pathlib.Path("/tmp/ten-program-reproduce-" + tag)
    second_base = second_root / "a-second-build-from-the-source-archive-in-a-longer-path"
    # A folder left mounted by a run that was killed is unmounted first: the
    # removal must not go through it.
    if mounted(second_base):
        if not options.fusermount:
            raise Failure("%s is still mounted, and no fusermount was given to unmount it" % second_base)
        run([options.fusermount, "-u", second_base])
    if second_root.exists():
        shutil.rmtree(second_root)
    shuffled = False
    try:
        second_base.mkdir(parents=True)
        (second_root / "in-file-system-order").mkdir()
        file_system = run(["stat", "-f", "-c", "%T", second_root]).strip()
        # Handed over as a download would be, with the release it rebuilds,
        # for its signatures: the second user may not be able to read the
        # first build's folder.
        archive_name = next(e["name"] for e in first_release["files"] if e["kind"] == "source")
        source_archive = second_root / archive_name
        shutil.copyfile(first / "packages" / archive_name, source_archive)
        settings = second_root / "shaping-settings.cmake"
        shutil.copyfile(wanted_settings, settings)
        shutil.copytree(first / "packages", second_root / "published")
        signed_release_settings(second_root / "published", settings, manifest_name)
        # A French locale with a charset other than UTF-8, made here from
        # Debian's `locales` sources, so that none need be installed.
        locales = second_root / "locales"
        locales.mkdir()
        run(["localedef", "-i", "fr_FR", "-f", "UTF-8", locales / "fr_FR.UTF-8"])
        run(["localedef", "-i", "pl_PL", "-f", "ISO-8859-2", locales / "pl_PL.ISO-8859-2"])
        second_locale = ["LC_ALL=", "LANGUAGE=", "LOCPATH=%s" % locales, "LANG=fr_FR.UTF-8",
                         "LC_MESSAGES=fr_FR.UTF-8", "LC_CTYPE=pl_PL.ISO-8859-2"]
        as_user, second_user = [], "the same user"
        root = os.geteuid() == 0
        if root:
            run(["chown", "-R", "nobody", second_root])
            as_user, second_user = ["runuser", "-u", "nobody", "--"], "nobody"
        # The second build's folder lists its entries in a shuffled order
        # (disorderfs, over FUSE, which only root may mount for another
        # user), and the build runs on one CPU.
        if not options.disorderfs:
            file_order = "in the file system's order (no disorderfs)"
        elif not root:
            file_order = "in the file system's order (not root: disorderfs mounts for another user as root only)"
        else:
            # Marked before it is made: a mount that a signal interrupts may
            # still come to be.
            shuffled = True
            run([options.disorderfs, "--multi-user=yes", "--shuffle-dirents=yes",
                 second_root / "in-file-system-order", second_base])
            file_order = "listed in a shuffled order (disorderfs)"
        # Which one is picked by the work folder, so that checks run side by
        # side do not share it.
        cpus = sorted(os.sched_getaffinity(0))
        as_user = ["taskset", "-c", str(cpus[int(tag[:6], 16) % len(cpus)])] + as_user
        # Files dated after the clock would have ninja configure again and
        # again; a source date to come is then a date for the packages only.
        touch = ["--touch"] if options.source_date else []
        run(as_user + ["sh", "-c", 'umask 0002 && exec "$@"', "sh", "tar", "-xzf", source_archive, "-C", second_base]
            + touch)
        second = second_base / "build"
        build(second_base / options.release, second, settings, options.generator, "0002", as_user,
              ["TZ=Pacific/Auckland"] + second_locale)
        print("The second build: %s, as %s, on one CPU, umask 0002, TZ=Pacific/Auckland, env %s, "
              "file system %s, %s" % (second, second_user, " ".join(second_locale), file_system, file_order))
        differ = compare(options, wanted_settings, first, first_release, second, manifest_name)
    finally:
        clean_up(second_root, second_base, options.fusermount if shuffled else "")

    if differ:
        raise Failure("Not reproducible:\n  " + "\n  ".join(differ))
    compared = 0 if options.source_date or options.signed else len(release_artifacts(first_release, manifest_name))
    signing = ", the second with the first one's signatures" if first_release["authenticode_signed"] else ""
    print("Reproducible: the same bytes from both builds, with the same settings%s, and from %s (its programs, "
          "and %d files of its release)" % (signing, build_dir, compared))
    return 0


def clean_up(second_root, second_base, fusermount):
    """Unmounts the second build's folder, with FUSERMOUNT when it was
    mounted, and removes what the second build left, whether the check
    got there or was stopped on the way: a second signal is not let cut
    that short.  A folder still mounted is not removed through."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    stopped_by = sys.exc_info()[1]
    try:
        if fusermount and mounted(second_base):
            run([fusermount, "-u", second_base])
        if second_root.exists():
            shutil.rmtree(second_root)
    except (Failure, OSError) as error:
        if stopped_by is None:
            raise
        print("check-reproducible.py: and the second build cannot be cleaned up: %s" % error, file=sys.stderr)


def release_artifacts(manifest, manifest_name):
    """Each file of the release, as the first build's manifest names them."""
    return ["packages/" + name for name in release.release_files(manifest, manifest_name) + ["SHA256SUMS"]]


def compare(options, wanted_settings, first, first_release, second, manifest_name):
    """What differs, each a line, between the first build, the second and
    the build under test, and why, where diffoscope can tell."""
    build_dir = pathlib.Path(options.build)
    differ = compare_settings(wanted_settings, [first, second])
    programs = [os.path.relpath(path, build_dir) for _, _, path in options.program]
    packages = release_artifacts(first_release, manifest_name)
    # A build with a Windows program signs it too.
    windows_programs = [platform_id for platform_id, file_format, _ in options.program if file_format == "pe"]
    if options.signed and not (first / "packages" / "SHA256SUMS.asc").exists():
        differ.append("the first build, configured to sign, made no SHA256SUMS.asc")
    if options.signed and windows_programs and not first_release["authenticode_signed"]:
        differ.append("the first build, configured to sign, left %s unsigned" % ", ".join(windows_programs))
    # The build under test's packages are made by the release checks'
    # fixture just before; dated or signed otherwise, they cannot be the
    # same.
    own_packages = [] if options.source_date or options.signed else packages
    differ_in = {second: [], build_dir: []}
    for artifact in programs + packages:
        if not (first / artifact).is_file():
            differ.append("%s: missing from the first build" % artifact)
            continue
        first_sum = sha256(first / artifact)
        print("%s  %s" % (first_sum, artifact))
        folders = [(second, "the second build")]
        if artifact in programs or artifact in own_packages:
            folders.append((build_dir, str(build_dir)))
        for folder, where in folders:
            if not (folder / artifact).is_file():
                differ.append("%s: missing from %s" % (artifact, where))
                continue
            found = sha256(folder / artifact)
            if found != first_sum:
                differ.append("%s: %s in %s" % (artifact, found, where))
                differ_in[folder].append(artifact)
    # Why, where they differ: the packages whose versions the builds'
    # records give otherwise, and what differs inside each file.
    for other, artifacts in differ_in.items():
        if artifacts:
            explained = subprocess.run([sys.executable, TESTS / "explain-difference.py", first, other] + artifacts)
            if explained.returncode != 0:
                differ.append("explain-difference.py could not say why (%d)" % explained.returncode)
    return differ


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (Failure, release.Unknown, OSError) as error:
        sys.exit("check-reproducible.py: %s" % error)
    except KeyboardInterrupt as signal_name:
        print("check-reproducible.py: stopped (%s)" % (signal_name or "SIGINT"), file=sys.stderr)
        sys.exit(130)
