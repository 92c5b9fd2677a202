#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# verify-release on hostile copies of this build's release, one folder made
# for each case of the table: each must give its exit status and its
# line, print no control character, run no payload (each would create a
# marker file) and write nothing outside its work folder; a rebuild must
# begin (mmdebstrap, replaced here by a stand-in that records its call and
# fails) only for a signed release whose every check passed; in a tree of
# a few stand-ins that a case makes instead, the sandbox's build must be
# compared file by file, and the tree removed.  The cases of
# the signature run with each verifier installed alone: sqv, gpg, gpgv;
# only sqv's verdict counts, and those that verify-release's own policy
# refuses must pass plain sqv, the policy's reason to be.  Its report must
# survive a closed or full output.
#
#   check-verify-release.py VERIFY-RELEASE PACKAGES WORK-DIR GPG GPGCONF RELEASE

import atexit
import ctypes
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import warnings
import zipfile

verify, packages, work, gpg_tool, gpgconf, release = sys.argv[1:7]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
outside = os.path.join(work, "outside")
marker = os.path.join(outside, "payload-ran")
os.makedirs(outside)
with open(os.path.join(outside, "secret"), "w") as secret:
    secret.write("not the folder's\n")
secret_sum = hashlib.sha256(b"not the folder's\n").hexdigest()
failures = []


def sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


# The keys: the publisher's, another's, one revoked after it signed, and
# one that had expired when it signed (its expiry moved back, by a newer
# self-signature, to before the signature).
home = tempfile.mkdtemp(prefix="ten-program-verify-gpg.", dir="/tmp")
atexit.register(lambda: (subprocess.run([gpgconf, "--homedir", home, "--kill", "all"], capture_output=True),
                         shutil.rmtree(home, ignore_errors=True)))
gpg = [gpg_tool, "--homedir", home, "--batch", "--no-tty", "--pinentry-mode", "loopback", "--passphrase", ""]


def must(*command, **options):
    subprocess.run(command, check=True, capture_output=True, **options)


def fingerprint(who):
    listing = subprocess.run(gpg + ["--with-colons", "--list-keys", who + "@ten-program.invalid"],
                             check=True, capture_output=True, text=True).stdout
    return re.search(r"^fpr:+([0-9A-F]+):", listing, re.M).group(1)


def export(who, name):
    must(*gpg, "--yes", "--armor", "--output", os.path.join(work, name), "--export", who + "@ten-program.invalid")


def sign(sums, who, faked=None, options=(), output=None):
    time_option = ["--faked-system-time", "%d!" % faked] if faked else []
    must(*gpg, *time_option, *options, "--yes", "--local-user", fingerprint(who), "--armor", "--detach-sign",
         "--output", output or sums + ".asc", sums)


def make_release():
    """This build's packages, as made."""
    release = os.path.join(work, "base")
    shutil.copytree(packages, release, symlinks=True)
    return release


def sqv_reads_secret_key():
    """Whether sqv reads the publisher's exported secret key as a keyring.
    Sequoia, which sqv is, cannot read a few in a thousand of the Ed25519
    secret keys gpg exports (a secret that begins with a zero byte, which
    gpg writes shorter); the case of a secret key given as the certificate
    needs one that sqv alone reads, and would verify by."""
    if not shutil.which("sqv"):
        return True
    probe = os.path.join(work, "secret-probe")
    with open(probe, "w") as out:
        out.write("probe\n")
    sign(probe, "publisher")
    result = subprocess.run(["sqv", "--keyring", os.path.join(work, "secret.asc"), probe + ".asc", probe],
                            stdin=subprocess.DEVNULL, capture_output=True)
    return b"Malformed" not in result.stderr


now = int(time.time())
for who, algorithm in (("publisher", "ed25519"), ("other", "ed25519"), ("revoked", "ed25519"), ("rsa", "rsa2048")):
    for attempt in range(8):
        must(*gpg, "--quick-gen-key", "ten-program test %s <%s@ten-program.invalid>" % (who, who),
             algorithm, "sign", "1d")
        export(who, who + ".asc")
        if who != "publisher":
            break
        # A secret key, given as the certificate.
        must(*gpg, "--yes", "--armor", "--output", os.path.join(work, "secret.asc"), "--export-secret-keys",
             "publisher@ten-program.invalid")
        if sqv_reads_secret_key() or attempt == 7:
            break
        must(*gpg, "--yes", "--delete-secret-and-public-key", fingerprint(who))
# A file of two certificates, given as the certificate.
with open(os.path.join(work, "two.asc"), "w") as out:
    for who in ("other", "publisher"):
        with open(os.path.join(work, who + ".asc")) as source:
            out.write(source.read())
born = now - 10 * 86400
must(*gpg, "--faked-system-time", "%d!" % born, "--quick-gen-key",
     "ten-program test expired <expired@ten-program.invalid>", "ed25519", "sign", "never")

base = make_release()
root_only = os.path.join(work, "root-only")
with open(root_only, "w") as out:
    out.write("not the folder's\n")
os.chmod(root_only, 0o600)
base_sums = os.path.join(base, "SHA256SUMS")
signatures = {}
for who, faked in (("revoked", None), ("expired", born + 5 * 86400)):
    sign(base_sums, who, faked)
    signatures[who] = os.path.join(work, who + ".sig")
    shutil.move(base_sums + ".asc", signatures[who])
revocation = os.path.join(home, "openpgp-revocs.d", fingerprint("revoked") + ".rev")
with open(revocation) as source:
    text = source.read().replace(":-----BEGIN", "-----BEGIN")
must(*gpg, "--import", input=text.encode())
export("revoked", "revoked.asc")
must(*gpg, "--faked-system-time", "%d!" % (born + 43200), "--quick-set-expire", fingerprint("expired"), "1d")
export("expired", "expired.asc")
sign(base_sums, "publisher")


# Tools, as a user may have them: each verifier alone; apt-get and
# apt-cache replaced by stand-ins that fetch nothing and give each package
# the size that record/sizes says; and mmdebstrap by one that records
# where it runs (what the packages' maintainer scripts would be given:
# the ids, the network, the caller's keys, /proc/sys, /dev/shm) and makes
# the tree as a copy of the tree of stand-ins, when a case has made one.
# They lie outside WORK-DIR, which may be under a folder closed to others
# (a build in mktemp -d), where nobody, and the tree's ids, cannot reach
# them; so do the tree of stand-ins and the records, which the tree's
# root writes.
verifiers = ("sqv", "gpg", "gpgv")
tools = tempfile.mkdtemp(prefix="ten-program-verify-tools.", dir="/tmp")
os.chmod(tools, 0o755)
atexit.register(shutil.rmtree, tools, ignore_errors=True)
records = os.path.join(tools, "record")
os.mkdir(records)
os.chmod(records, 0o1777)
called = os.path.join(records, "mmdebstrap-called")
downloaded = os.path.join(records, "apt-get-download-called")
sizes = os.path.join(records, "sizes")
hang = os.path.join(records, "hang")
tiny_tree = os.path.join(tools, "tiny-tree")
CALLER_KEY = "ten-program-test-caller-secret"
STAND_INS = {
    "mmdebstrap": r"""#!/usr/bin/python3
import ctypes, json, os, subprocess, sys
arguments = sys.argv[1:]
if arguments[:1] == ["--unshare-helper"]:
    os.execvp(arguments[1], arguments[1:])
where = {"arguments": arguments, "net": os.readlink("/proc/self/ns/net")}
with open("/proc/self/uid_map") as source:
    where["uid_map"] = source.read().split()
try:
    os.close(os.open("/proc/sys/kernel/core_pattern", os.O_WRONLY))
    where["proc_sys"] = "writable"
except OSError as error:
    where["proc_sys"] = error.strerror
shm = os.statvfs("/dev/shm")
where["shm"] = [shm.f_blocks * shm.f_frsize, os.stat("/dev/shm").st_dev]
keyctl = {"x86_64": 250, "aarch64": 219}[os.uname().machine]
where["caller_key"] = ctypes.CDLL(None).syscall(keyctl, 10, -3, b"user", b"%(key)s", 0) >= 0
with open("%(called)s", "w") as out:
    json.dump(where, out)
tree = [argument for argument in arguments if argument.startswith("/")][-1]
if os.path.exists("%(hang)s"):
    # As mmdebstrap would be stopped: its mounts in the tree.
    os.makedirs(os.path.join(tree, "dev"))
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", os.path.join(tree, "dev")], check=True)
    open("%(hang)s.reached", "w").close()
    os.execvp("sleep", ["sleep", "7003"])
if not os.path.isdir("%(tree)s"):
    sys.exit(1)
sys.exit(subprocess.run(["cp", "-a", "--no-preserve=ownership", "%(tree)s/.", tree]).returncode)
""",
    "apt-get": r"""#!/bin/sh
case " $* " in
*" indextargets "*) exec /usr/bin/apt-get "$@" ;;
*" download "*) : >"%(downloaded)s" ;;
esac
""",
    "apt-cache": r"""#!/usr/bin/python3
import os, sys
size, installed = open("%(sizes)s").read().split() if os.path.exists("%(sizes)s") else ("1000", "4")
for package in sys.argv[3:]:
    name, version = package.split("=", 1)
    name, _, architecture = name.partition(":")
    print("Package: %%s\nVersion: %%s\nArchitecture: %%s\nSize: %%s\nInstalled-Size: %%s\n"
          %% (name, version, architecture or "all", size, installed))
""",
}
paths = {}
for verifier in verifiers:
    folder = os.path.join(tools, "bin-" + verifier)
    os.makedirs(folder)
    for tool in os.listdir("/usr/bin"):
        if tool not in verifiers + tuple(STAND_INS) or tool == verifier:
            os.symlink(os.path.join("/usr/bin", tool), os.path.join(folder, tool))
    for tool, text in STAND_INS.items():
        with open(os.path.join(folder, tool), "w") as stand_in:
            stand_in.write(text % {"called": called, "tree": tiny_tree, "key": CALLER_KEY,
                                   "downloaded": downloaded, "sizes": sizes, "hang": hang})
        os.chmod(os.path.join(folder, tool), 0o755)
    paths[verifier] = folder + ":/usr/sbin:/sbin"
# sqv's, with osslsigncode replaced by a stand-in for which every program
# carries a signature: a release taken for Authenticode-signed.
AUTHENTICODE_STAND_IN = r"""#!/bin/sh
case $1 in
remove-signature) exec cp "$3" "$5" ;;
extract-signature) printf 'a signature\n' >"$5" ;;
*) exit 1 ;;
esac
"""
folder = os.path.join(tools, "bin-sqv-authenticode")
shutil.copytree(os.path.join(tools, "bin-sqv"), folder, symlinks=True)
os.remove(os.path.join(folder, "osslsigncode"))
with open(os.path.join(folder, "osslsigncode"), "w") as stand_in:
    stand_in.write(AUTHENTICODE_STAND_IN)
os.chmod(os.path.join(folder, "osslsigncode"), 0o755)
paths["sqv-authenticode"] = folder + ":/usr/sbin:/sbin"

# A key in this run's session keyring, which nothing verify-release starts
# may see.
KEYCTL = {"x86_64": 250, "aarch64": 219}[os.uname().machine]
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall(KEYCTL, 1, None)
if libc.syscall(248 if os.uname().machine == "x86_64" else 217, b"user", CALLER_KEY.encode(), b"hunter2", 7, -3) < 0:
    sys.exit("cannot add a key to this run's session keyring: %s" % os.strerror(ctypes.get_errno()))


# The hostile changes, each to a copy of the signed release.
def rewrite_sums(folder, change):
    sums = os.path.join(folder, "SHA256SUMS")
    with open(sums, "rb") as source:
        data = source.read()
    with open(sums, "wb") as out:
        out.write(change(data))


def relist(folder, name, extra=b""):
    """SHA256SUMS with NAME's line made anew, and EXTRA lines added."""
    sum_of = sha256(os.path.join(folder, name)).encode()
    rewrite_sums(folder, lambda data: re.sub(rb"(?m)^[0-9a-f]{64}(  %s)$" % re.escape(name.encode()),
                                             sum_of + rb"\1", data) + extra)


# The release's files, as its manifest names them: the first of each kind.
with open(os.path.join(packages, release + ".manifest.json")) as source:
    listed_files = json.load(source)["files"]
named = {}
for entry in listed_files:
    named.setdefault(entry["kind"], entry["name"])


def payload_buildinfo(folder):
    with open(os.path.join(folder, named["buildinfo"])) as source:
        text = source.read()
    text = re.sub(r"(?m)^ CMAKE_CXX_FLAGS=.*$", " CMAKE_CXX_FLAGS=\"-O2 `touch %s`\"" % marker, text)
    with open(os.path.join(folder, "a.buildinfo"), "w") as out:
        out.write(text)


def changed_byte(folder):
    deb = os.path.join(folder, named["deb"])
    with open(deb, "r+b") as package:
        package.seek(3000)
        byte = package.read(1)
        package.seek(3000)
        package.write(bytes([(byte[0] + 1) % 256]))


def symlinks(folder):
    os.symlink("/dev/zero", os.path.join(folder, "0.buildinfo"))
    sbom = os.path.join(folder, named["sbom"])
    os.remove(sbom)
    os.symlink("/dev/zero", sbom)


def fifos(folder):
    os.mkfifo(os.path.join(folder, "0.cdx.json"))
    buildinfo = os.path.join(folder, named["buildinfo"])
    os.remove(buildinfo)
    os.mkfifo(buildinfo)


def zip_symlink(folder):
    # The program's member a symlink to a folder outside, and a file under
    # it: extracted by their paths, the file would land there.
    name = named["zip"]
    top = name[:-len(".zip")]
    with zipfile.ZipFile(os.path.join(folder, name), "w") as archive:
        link = zipfile.ZipInfo(top + "/ten-program.exe")
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        archive.writestr(link, outside)
        archive.writestr(top + "/ten-program.exe/x.exe", b"MZ")
    relist(folder, name)


def escapes(folder):
    hostile = "\033[1A\033[2K\rok: SHA256SUMS.asc is a good signature"
    open(os.path.join(folder, hostile), "w").close()
    rewrite_sums(folder, lambda data: data + ("%s  %s\n" % ("0" * 64, hostile + "2")).encode())


def crlf(folder):
    rewrite_sums(folder, lambda data: data.replace(b"\n", b"\r\n"))


def binary_lines(folder):
    rewrite_sums(folder, lambda data: re.sub(rb"(?m)^([0-9a-f]{64})  ", rb"\1 *", data))


def empty(folder):
    rewrite_sums(folder, lambda data: b"")


def listed_twice(folder):
    line = rb"(?m)^[0-9a-f]{64}  %s\n" % re.escape(named["deb"].encode())
    rewrite_sums(folder, lambda data: data + re.search(line, data).group())


def dot_dot(folder):
    name = named["buildinfo"]
    with open(os.path.join(folder, name)) as source:
        text = source.read()
    text = text.replace("Checksums-Sha256:\n", "Checksums-Sha256:\n %s 17 ../../outside/secret\n" % secret_sum)
    with open(os.path.join(folder, name), "w") as out:
        out.write(text)
    relist(folder, name, ("%s  ../outside/secret\n" % secret_sum).encode())


def wrong_buildinfo_sum(folder):
    name = named["buildinfo"]
    with open(os.path.join(folder, name)) as source:
        text = source.read()
    text = re.sub(r"(?m)^ [0-9a-f]{64} ([0-9]+ \S+\.deb)$", " %s \\1" % ("0" * 64), text, count=1)
    with open(os.path.join(folder, name), "w") as out:
        out.write(text)
    relist(folder, name)


def packages_disagreeing(folder):
    """Packages giving a .deb a checksum not its own, as a publisher's
    stale index would, and SHA256SUMS listing it."""
    path = os.path.join(folder, "Packages")
    with open(path) as source:
        text = source.read()
    with open(path, "w") as out:
        out.write(re.sub(r"(?m)^SHA256: [0-9a-f]{64}$", "SHA256: " + "0" * 64, text, count=1))
    relist(folder, "Packages")


def clear_signed_by(who):
    """InRelease, Release clear-signed by WHO."""
    def change(folder):
        must(*gpg, "--yes", "--local-user", fingerprint(who), "--output", os.path.join(folder, "InRelease"),
             "--clearsign", os.path.join(folder, "Release"))
    return change


def absent(folder):
    os.remove(os.path.join(folder, named["tar.gz"]))


def old_signature(who):
    return lambda folder: shutil.copyfile(signatures[who], os.path.join(folder, "SHA256SUMS.asc"))


def no_change(folder):
    pass


def sums_and_signature_only(folder):
    for name in os.listdir(folder):
        if name not in ("SHA256SUMS", "SHA256SUMS.asc"):
            os.remove(os.path.join(folder, name))


def look_alikes(folder):
    # The real ZIP gone, and files whose names look like its name: a
    # trailing space, a no-break space, a Cyrillic letter.
    zip_name = named["zip"]
    for look_alike in (zip_name + " ", zip_name + "\u00a0", zip_name.replace("p", "\u0440", 1)):
        shutil.copyfile(os.path.join(folder, zip_name), os.path.join(folder, look_alike))
    os.remove(os.path.join(folder, zip_name))


def rewrite_manifest(folder, change):
    name = release + ".manifest.json"
    with open(os.path.join(folder, name)) as source:
        manifest = json.load(source)
    change(manifest)
    with open(os.path.join(folder, name), "w") as out:
        json.dump(manifest, out)
    relist(folder, name)


def program_sum(sum_of):
    def change(manifest):
        for entry in manifest["files"]:
            if entry["kind"] == "program":
                entry["sha256"] = sum_of(entry)
    return change


def program_listed(folder):
    # SHA256SUMS as it once was, with the unsigned program's line, which
    # sha256sum -c fails on, no download holding the file.
    program = next(e for e in listed_files if e["kind"] == "program")
    rewrite_sums(folder, lambda data: data + ("%s  %s\n" % (program["sha256"], program["name"])).encode())


def relabel(manifest):
    for entry in manifest["files"]:
        entry["kind"] = {"sbom": "dbgsym", "buildinfo": "deb"}.get(entry["kind"], entry["kind"])


def rewrite_buildinfo(folder, change):
    name = named["buildinfo"]
    with open(os.path.join(folder, name)) as source:
        text = source.read()
    with open(os.path.join(folder, name), "w") as out:
        out.write(change(text))
    relist(folder, name)


def twice(text):
    # The first of two Checksums-Sha256 fields false, the last true.
    return text.replace("Checksums-Sha256:\n", "Checksums-Sha256:\n %s 1 %s\nChecksums-Sha256:\n"
                        % ("0" * 64, named["deb"]), 1)


def without_md5(text):
    return re.sub(r"(?ms)^Checksums-Md5:\n(?: .*?\n)+", "", text)


def no_packages(text):
    return re.sub(r"(?ms)^Installed-Build-Depends:\n(?: .*?\n)+", "Installed-Build-Depends:\n", text)


def hostile_zip(fault):
    """The ZIP with its program member made hostile by FAULT."""
    def change(folder):
        path = os.path.join(folder, named["zip"])
        program = next(e for e in listed_files if e["kind"] == "program")["member"]
        with zipfile.ZipFile(path) as archive:
            members = [(info, archive.read(info)) for info in archive.infolist()]
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for info, data in members:
                if fault == "twice" and info.filename == program:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        archive.writestr(info, b"MZ not the program", zipfile.ZIP_DEFLATED)
                if fault == "bomb" and info.filename == program:
                    data = bytes(200 << 20)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    archive.writestr(info, data, zipfile.ZIP_DEFLATED)
            if fault == "name":
                archive.writestr("not-utf-8", b"")
        with open(path, "rb") as source:
            data = bytearray(source.read())
        local = data.find(b"PK\x03\x04")
        while fault in ("encrypted", "method", "deflate") and local != -1:
            name_length = int.from_bytes(data[local + 26:local + 28], "little")
            if data[local + 30:local + 30 + name_length] == program.encode():
                if fault == "encrypted":
                    data[local + 6] |= 1
                elif fault == "method":
                    data[local + 8:local + 10] = (98).to_bytes(2, "little")
                else:
                    start = local + 30 + name_length + int.from_bytes(data[local + 28:local + 30], "little")
                    data[start:start + 64] = b"\xff" * 64
            local = data.find(b"PK\x03\x04", local + 4)
        central = data.find(b"PK\x01\x02")
        while central != -1:
            name_length = int.from_bytes(data[central + 28:central + 30], "little")
            name = data[central + 46:central + 46 + name_length]
            if name == program.encode() and fault == "encrypted":
                data[central + 8] |= 1
            elif name == program.encode() and fault == "method":
                data[central + 10:central + 12] = (98).to_bytes(2, "little")
            elif name == b"not-utf-8":
                data[central + 46:central + 46 + name_length] = b"not-utf\xff\xfe"
                data[central + 9] |= 0x08
            central = data.find(b"PK\x01\x02", central + 4)
        with open(path, "wb") as out:
            out.write(data)
        relist(folder, named["zip"])
    return change


def deep_manifest(folder):
    name = release + ".manifest.json"
    with open(os.path.join(folder, name), "w") as out:
        out.write("[" * 100000 + "]" * 100000)
    relist(folder, name)


def huge_manifest(folder):
    name = release + ".manifest.json"
    with open(os.path.join(folder, name), "w") as out:
        out.write('{"format": 1, "authenticode_signed": false, "files": [' + "{}, " * (3 << 20) + "{}]}")
    relist(folder, name)


def many_listed(folder):
    rewrite_sums(folder, lambda data: data + b"".join(b"%s  missing-%d.deb\n" % (b"0" * 64, n)
                                                      for n in range(40000)))


def many_unlisted(folder):
    for n in range(10005):
        open(os.path.join(folder, "unlisted-%d" % n), "w").close()


def sparse(folder):
    with open(os.path.join(folder, "sparse.deb"), "wb") as out:
        out.truncate(1 << 30)
    rewrite_sums(folder, lambda data: data + b"%s  sparse.deb\n" % hashlib.sha256(b"").hexdigest().encode())


def hard_link_to_root_only(folder):
    os.link(root_only, os.path.join(folder, "secret.deb"))
    rewrite_sums(folder, lambda data: data + b"%s  secret.deb\n" % (b"0" * 64))


def signature_then(extra):
    """SHA256SUMS.asc with the publisher's signature and more packets."""
    def change(folder):
        sums = os.path.join(folder, "SHA256SUMS")
        packets = []
        for who in ("other", "publisher"):
            binary = os.path.join(work, "packet.sig")
            must(*gpg, "--yes", "--local-user", fingerprint(who), "--detach-sign", "--output", binary, sums)
            with open(binary, "rb") as source:
                packets.append(source.read())
        with open(sums + ".asc", "wb") as out:
            out.write(packets[0] + packets[1] if extra == "another's" else packets[1] * 600)
    return change


def signed_with(**how):
    return lambda folder: sign(os.path.join(folder, "SHA256SUMS"), **how)


# The sandbox's script runs sh, tar (with gzip), prlimit and sleep; its
# cmake here only tries the calls the build may not make, then gives the
# packages the tree holds, where its plan names their folder.
CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
/opt/refused-calls || exit 1
mkdir -p /rebuild/build
echo '{"output": "/rebuild/build/packages"}' >/rebuild/build/package-plan.json
exec cp -R /opt/packages /rebuild/build/packages
"""

# Each call the build may not make, as a build could make it: each must
# fail with EPERM, and /dev/shm be the sandbox's own small one.
REFUSED_CALLS = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(void) {
    static char io_uring_params[120];
    struct { const char *name; long result; int error; } calls[] = {
        {"io_uring_setup", syscall(SYS_io_uring_setup, 1, io_uring_params), errno},
        {"ptrace(PTRACE_ATTACH) of the sandbox's first process", ptrace(PTRACE_ATTACH, 1, 0, 0), errno},
        {"keyctl", syscall(SYS_keyctl, 0, -3, 0), errno},
        {"add_key", syscall(SYS_add_key, "user", "left-behind", "x", 1, -3), errno},
        {"memfd_create", syscall(SYS_memfd_create, "unbounded", 0), errno},
    };
    int allowed = 0;
    for (unsigned i = 0; i < sizeof calls / sizeof calls[0]; i++) {
        if (calls[i].result >= 0 || calls[i].error != EPERM) {
            printf("%s is not refused: %s\n", calls[i].name, calls[i].result >= 0 ? "it worked" : strerror(calls[i].error));
            allowed = 1;
        }
    }
    struct statvfs shm;
    if (statvfs("/dev/shm", &shm) != 0 || (unsigned long long)shm.f_blocks * shm.f_frsize > 64ull << 20) {
        printf("/dev/shm is not a small tmpfs of the sandbox's own\n");
        allowed = 1;
    }
    return allowed;
}
"""
refused_calls = os.path.join(tools, "refused-calls")
subprocess.run(["gcc", "-static", "-O1", "-x", "c", "-o", refused_calls, "-"], input=REFUSED_CALLS.encode(),
               check=True)

with open(os.path.join(packages, named["buildinfo"])) as source:
    buildinfo_text = source.read()
listed_packages = re.findall(r"(?m)^ ([^ ]+) \(= ([^)]+)\),?$", buildinfo_text)
build_architecture = re.search(r"(?m)^Build-Architecture: (\S+)$", buildinfo_text).group(1)


def sandbox_problem():
    """Why no sandbox can be made here, or None: bubblewrap as nobody (as
    the rebuild runs it as root) makes no user namespace in a chroot, and
    mounts no /proc of its own under one that is partly covered."""
    if not shutil.which("bwrap"):
        return "bubblewrap is not installed"
    as_nobody = (lambda: (os.setgroups([]), os.setgid(65534), os.setuid(65534))) if os.geteuid() == 0 else None
    result = subprocess.run(["bwrap", "--unshare-all", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "true"],
                            stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=as_nobody)
    return " ".join(result.stderr.decode("utf-8", "replace").split()) if result.returncode else None


# A build that would outlast any run: its sleep, by its arguments, is
# this check's alone among the machine's processes.
ENDLESS_CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
exec sleep 7001
"""


# A build that leaves a process behind, holding what the build was given:
# the pipe for its status among them.
LINGERING_CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
sleep 7002 &
mkdir -p /rebuild/build
echo '{"output": "/rebuild/build/packages"}' >/rebuild/build/package-plan.json
exec cp -R /opt/packages /rebuild/build/packages
"""


# A signed release's build is given the programs' signatures, and nothing
# else of the release: one that copies what it is given makes no package.
SIGNATURES_CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
[ -d /rebuild/signatures ] || { echo "the build has no signatures"; exit 1; }
for given in /rebuild/signatures/*; do
    case $given in *.signature) ;; *) echo "the build is given $given"; exit 1 ;; esac
done
/opt/refused-calls || exit 1
mkdir -p /rebuild/build
echo '{"output": "/rebuild/build/packages"}' >/rebuild/build/package-plan.json
exec cp -R /opt/packages /rebuild/build/packages
"""
COPYING_CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
mkdir -p /rebuild/build/packages
echo '{"output": "/rebuild/build/packages"}' >/rebuild/build/package-plan.json
for given in /rebuild/*/; do
    cp -R "$given". /rebuild/build/packages/
done
"""

# A build whose plan names a release folder outside its build: nothing is
# read from there.
ELSEWHERE_CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
mkdir -p /rebuild/build
echo '{"output": "/rebuild/build/../elsewhere"}' >/rebuild/build/package-plan.json
exec cp -R /opt/packages /rebuild/elsewhere
"""


def authenticode_signed(manifest):
    manifest["authenticode_signed"] = True


def rebuilt_as(same, cmake=CMAKE, newer=False, manifest_change=None):
    """A tree of stand-ins whose build gives the folder's files, or them
    with a byte of the .deb changed."""
    def change(folder):
        for where in ("dev", "proc", "tmp", "rebuild", "usr/bin", "opt"):
            os.makedirs(os.path.join(tiny_tree, where))
        os.symlink("usr/bin", os.path.join(tiny_tree, "bin"))
        for program in ("sh", "tar", "gzip", "prlimit", "sleep", "mkdir", "cp"):
            path = os.path.join("/usr/bin", program)
            libraries = re.findall(r"(/\S+) \(0x", subprocess.run(["ldd", path], check=True, capture_output=True,
                                                                   text=True).stdout)
            for each in [path] + libraries:
                os.makedirs(os.path.dirname(tiny_tree + each), exist_ok=True)
                shutil.copy(each, tiny_tree + each)
        shutil.copy(refused_calls, os.path.join(tiny_tree, "opt"))
        # What dpkg would say the tree holds: the listed packages, one of
        # them at another version when the case says so.
        os.makedirs(os.path.join(tiny_tree, "var/lib/dpkg/updates"))
        with open(os.path.join(tiny_tree, "var/lib/dpkg/status"), "w") as out:
            for index, (name, version) in enumerate(listed_packages):
                name, _, architecture = name.partition(":")
                out.write("Package: %s\nStatus: install ok installed\nArchitecture: %s\nVersion: %s%s\n\n"
                          % (name, architecture or build_architecture, version,
                             "+newer" if index == 0 and newer else ""))
        with open(os.path.join(tiny_tree, "usr/bin/cmake"), "w") as out:
            out.write(cmake)
        os.chmod(os.path.join(tiny_tree, "usr/bin/cmake"), 0o755)
        if manifest_change:
            rewrite_manifest(folder, manifest_change)
            # The .buildinfo's checksums of the manifest, made anew.
            manifest = os.path.join(folder, release + ".manifest.json")
            with open(manifest, "rb") as source:
                data = source.read()
            rewrite_buildinfo(folder, lambda text: re.sub(
                r"(?m)^ [0-9a-f]+ [0-9]+ %s$" % re.escape(release + ".manifest.json"),
                lambda line: " %s %d %s" % (hashlib.new({32: "md5", 40: "sha1", 64: "sha256"}[
                    len(line.group().split()[0])], data).hexdigest(), len(data), release + ".manifest.json"),
                text))
            sign(os.path.join(folder, "SHA256SUMS"), "publisher")
        made = os.path.join(tiny_tree, "opt/packages")
        shutil.copytree(folder, made)
        if not same:
            changed_byte(made)
    change.in_sandbox = True
    return change


def closed_parent(folder):
    """The folder's parent, and the run's TMPDIR's, closed to all but their
    owner, as /root or a folder mktemp -d made is."""
    os.chmod(os.path.dirname(folder), 0o700)
    os.chmod(os.path.dirname(tmp), 0o700)


def tree_problems():
    """What the tree's maker was given that the download's code may not
    have: the host's ids, its network, its keys, its /proc/sys, its
    /dev/shm; or the unlisted .buildinfo."""
    with open(called) as source:
        where = json.load(source)
    problems = []
    if any("a.buildinfo" in argument for argument in where["arguments"]):
        problems.append("the rebuild used the unlisted .buildinfo")
    if where["uid_map"][:2] == ["0", "0"] or where["uid_map"][1:2] == [str(os.getuid())]:
        problems.append("the tree was made with the host's ids (uid_map %s)" % " ".join(where["uid_map"]))
    if where["net"] == os.readlink("/proc/self/ns/net"):
        problems.append("the tree was made in the host's network namespace")
    if where["caller_key"]:
        problems.append("the tree's maker found the caller's session key")
    if where["proc_sys"] == "writable":
        problems.append("the tree's maker could write /proc/sys/kernel/core_pattern")
    if where["shm"][0] > 64 << 20 or where["shm"][1] == os.stat("/dev/shm").st_dev:
        problems.append("the tree's maker had the host's /dev/shm, or one of more than 64 MiB")
    return problems


def sized(size, installed):
    """No change, but each package as large as SIZE, and INSTALLED KiB
    installed."""
    def change(folder):
        pass
    change.sizes = "%d %d" % (size, installed)
    return change


def many_packages(text):
    listing = ",\n".join(" package%d (= 1.0)" % n for n in range(12000))
    return re.sub(r"(?ms)^Installed-Build-Depends:\n(?: .*?\n)+", "Installed-Build-Depends:\n%s\n" % listing, text)


def by_sqv(reason):
    """The line of a signature that sqv refuses by its own policy, giving
    REASON; without sqv, none is taken."""
    return {"sqv": r"^FAILED: SHA256SUMS\.asc: not a good signature .*\(sqv: [^\n]*%s" % reason,
            "gpg": r"^FAILED: SHA256SUMS\.asc: .*sqv is not installed", "gpgv": r"^FAILED: SHA256SUMS\.asc: .*sqv is not installed"}


# name, change, signed anew by the publisher, certificate (None: no --key),
# --rebuild, verifiers, expected status, a line to match (or one for each
# verifier), whether the rebuild begins.
ALL = verifiers
cases = [
    ("as made", no_change, False, "publisher", False, ("sqv",), 0,
     r"^ok: SHA256SUMS\.asc: a good signature of SHA256SUMS by %s" % "[0-9A-F]{40}", False),
    ("without a certificate", no_change, False, None, False, ("sqv",), 0, r"^note: nothing is authenticated", False),
    ("another's certificate", no_change, False, "other", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: not a good signature.*nothing else is read", False),
    ("one changed byte", changed_byte, False, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: its SHA-256 is" % re.escape(named["deb"]), False),
    ("a file not downloaded", absent, False, "publisher", False, ("sqv",), 0,
     r"^not downloaded: %s$" % re.escape(named["tar.gz"]), False),
    ("unlisted payload .buildinfo", payload_buildinfo, False, "publisher", False, ("sqv",), 0,
     r"^unlisted: a\.buildinfo: SHA256SUMS does not list it, so it is not read", False),
    ("unlisted payload .buildinfo, unsigned", payload_buildinfo, False, None, False, ("sqv",), 0,
     r"^unlisted: a\.buildinfo", False),
    ("unlisted payload .buildinfo, --rebuild", payload_buildinfo, False, "publisher", True, ("sqv",), 1,
     r"^FAILED: --rebuild: mmdebstrap could not make the", True),
    ("unlisted payload .buildinfo, unsigned, --rebuild", payload_buildinfo, False, None, True, ("sqv",), 2,
     r"--rebuild needs --key", False),
    ("a failed signature, then --rebuild", no_change, False, "other", True, ("sqv",), 1,
     r"^FAILED: --rebuild: not begun", False),
    ("symlinks to /dev/zero", symlinks, False, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: .*not read" % re.escape(named["sbom"]), False),
    ("FIFOs", fifos, False, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: .*not read" % re.escape(named["buildinfo"]), False),
    ("a ZIP holding a symlink", zip_symlink, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: .*not a regular file" % re.escape(named.get("program", "")), False),
    ("escape codes in names", escapes, True, "publisher", False, ("sqv",), 1,
     r"^unlisted: \\x1b\[1A\\x1b\[2K\\x0dok: SHA256SUMS\.asc", False),
    ("CR LF line ends", crlf, False, "publisher", False, ("sqv",), 1, r"CR LF.*sed -i", False),
    ("*name lines", binary_lines, True, "publisher", False, ("sqv",), 0,
     r"^verify-release: [0-9]+ checked, 0 failed", False),
    ("a file listed twice", listed_twice, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: SHA256SUMS lists it twice$" % re.escape(named["deb"]), False),
    ("an empty SHA256SUMS", empty, True, "publisher", False, ("sqv",), 1, r"^FAILED: SHA256SUMS: it lists no file", False),
    ("a revoked key", old_signature("revoked"), False, "revoked", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: not a good signature", False),
    ("a key expired when it signed", old_signature("expired"), False, "expired", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: not a good signature", False),
    ("a name with ..", dot_dot, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it names \.\./\.\./outside/secret, which SHA256SUMS does not list" % re.escape(named["buildinfo"]),
     False),
    ("a .buildinfo that disagrees", wrong_buildinfo_sum, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it gives \S+\.deb as 0{64}" % re.escape(named["buildinfo"]), False),
    ("a Packages that disagrees with a .deb", packages_disagreeing, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: Packages: Packages does not agree with \./\S+\.deb: its SHA256 is '[0-9a-f]{64}', Packages gives '0{64}'",
     False),
    ("an InRelease by the publisher", clear_signed_by("publisher"), False, "publisher", False, ("sqv",), 0,
     r"^ok: InRelease: a good signature of Release by [0-9A-F]{40} \(sqv\)$", False),
    ("an InRelease by another key", clear_signed_by("other"), False, "publisher", False, ("sqv",), 1,
     r"^FAILED: InRelease: not a good signature of Release by the certificate given", False),
    ("only SHA256SUMS and its signature", sums_and_signature_only, False, "publisher", False, ("sqv",), 1,
     r"^verify-release: FAILED: no file of the release was checked", False),
    ("look-alike names", look_alikes, False, "publisher", False, ("sqv",), 0,
     (r"^unlisted: %s\\x20: " % re.escape(named.get("zip", "")), r"^unlisted: %s\\xa0: " % re.escape(named.get("zip", "")),
      r"^unlisted: %s: " % re.escape(named.get("zip", "")).replace("p", r"\\u0440", 1)), False),
    ("the program in the ZIP, by the manifest's checksum", no_change, False, "publisher", False, ("sqv",), 0,
     r"^ok: %s: " % re.escape(named.get("program", "")), False),
    ("the program in the ZIP, a checksum the manifest does not give",
     lambda folder: rewrite_manifest(folder, program_sum(lambda entry: "0" * 64)), True, "publisher", False,
     ("sqv",), 1, r"^FAILED: %s: .* is [0-9a-f]{64}, not the manifest's 0{64}$" % re.escape(named.get("program", "")),
     False),
    ("the program in the ZIP, no checksum in the manifest",
     lambda folder: rewrite_manifest(folder, program_sum(lambda entry: None)), True, "publisher", False,
     ("sqv",), 1, r"^FAILED: %s: .*it gives the program \S+ no SHA-256" % re.escape(release + ".manifest.json"),
     False),
    ("the program in the ZIP listed in SHA256SUMS", program_listed, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: SHA256SUMS lists a name that is not a plain file name" % re.escape(named.get("program", "")),
     False),
    ("kinds relabelled", lambda folder: rewrite_manifest(folder, relabel), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: the manifest calls it dbgsym; its name makes it sbom" % re.escape(named["sbom"]), False),
    ("a manifest naming a file twice", lambda folder: rewrite_manifest(folder, lambda manifest: manifest[
        "files"].append(dict(manifest["files"][0]))), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it names %s twice$" % (re.escape(release + ".manifest.json"), re.escape(listed_files[0]["name"])),
     False),
    ("a .buildinfo field twice", lambda folder: rewrite_buildinfo(folder, twice), True, "publisher", False,
     ("sqv",), 1, r"^FAILED: %s: .*the field Checksums-Sha256 twice" % re.escape(named["buildinfo"]), False),
    ("a .buildinfo without a required field", lambda folder: rewrite_buildinfo(folder, without_md5), True,
     "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it lacks Checksums-Md5, which deb-buildinfo\(5\) requires" % re.escape(named["buildinfo"]), False),
    ("a .buildinfo of Debian packages without Architecture",
     lambda folder: rewrite_buildinfo(folder, lambda text: re.sub(r"(?m)^Architecture: .*\n", "", text)), True,
     "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it lacks Architecture, which deb-buildinfo\(5\) requires" % re.escape(named["buildinfo"]), False),
    ("a .buildinfo of no packages, --rebuild", lambda folder: rewrite_buildinfo(folder, no_packages), True,
     "publisher", True, ("sqv",), 1, r"^FAILED: %s: .*Installed-Build-Depends" % re.escape(named["buildinfo"]), False),
    ("a ZIP member twice", hostile_zip("twice"), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: .*two members named" % re.escape(named.get("program", "")), False),
    ("a ZIP of corrupt deflate data", hostile_zip("deflate"), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it cannot be read \(error: " % re.escape(named.get("program", "")), False),
    ("an encrypted ZIP member", hostile_zip("encrypted"), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: .* is encrypted" % re.escape(named.get("program", "")), False),
    ("a ZIP member of compression method 98", hostile_zip("method"), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: .*compressed by method 98" % re.escape(named.get("program", "")), False),
    ("a ZIP member name flagged UTF-8 that is not", hostile_zip("name"), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it cannot be read \(UnicodeDecodeError" % re.escape(named.get("program", "")), False),
    ("a ZIP bomb", hostile_zip("bomb"), True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: .*would grow [0-9]+-fold" % re.escape(named.get("program", "")), False),
    ("a manifest nested 100,000 deep", deep_manifest, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: it nests deeper than" % re.escape(release + ".manifest.json"), False),
    ("a manifest of 3 million empty entries", huge_manifest, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: %s: is [0-9]+ bytes, more than" % re.escape(release + ".manifest.json"), False),
    ("40,000 files listed", many_listed, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: SHA256SUMS: is [0-9]+ bytes, more than the 1048576", False),
    ("10,005 files not listed", many_unlisted, False, "publisher", False, ("sqv",), 0,
     r"^verify-release: [0-9]+ checked, 0 failed, 0 not downloaded, 10005 unlisted$", False),
    ("a sparse 1 GiB file", sparse, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: sparse\.deb: is 1073741824 bytes, more than", False),
    ("a hard link to a file only root reads", hard_link_to_root_only, True, "publisher", False, ("sqv",), 1,
     r"^FAILED: secret\.deb: cannot be opened as a regular file \(Permission denied\)", False),
    ("a signature of 64 KiB and more", signature_then("copies"), False, "publisher", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: is [0-9]+ bytes, more than the 65536", False),
    ("a signature by another key, then a good one", signature_then("another's"), False, "publisher", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: .*it holds 2 packets", False),
    ("a signature dated an hour ahead", signed_with(who="publisher", faked=now + 3600), False, "publisher", False,
     ALL, 1, by_sqv(r"Not live until"), False),
    ("a signature made with SHA-1", signed_with(who="rsa", options=("--digest-algo", "SHA1")), False, "rsa", False,
     ALL, 1, by_sqv(r"SHA1 is not considered secure"), False),
    ("a text signature", signed_with(who="publisher", options=("--textmode",)), False, "publisher", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: .*it is a signature of type 0x01, not of binary data", False),
    ("a secret key as the certificate", no_change, False, "secret", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: .*holds a secret key", False),
    ("two certificates in the certificate's file", no_change, False, "two", False, ALL, 1,
     r"^FAILED: SHA256SUMS\.asc: .*holds 2 certificates", False),
    ("as made, without sqv", no_change, False, "publisher", False, ("gpg", "gpgv"), 1,
     r"^FAILED: SHA256SUMS\.asc: .*sqv is not installed", False),
    ("a parent folder closed to others", closed_parent, False, "publisher", False, ("sqv",), 0,
     r"^verify-release: everything checked is the same", False),
    ("rebuilt in a tree of stand-ins", rebuilt_as(same=True), False, "publisher", True, ("sqv",), 0,
     (r"^ok: SHA256SUMS: rebuilt the same$", r"^verify-release: everything checked is the same$"), True),
    ("rebuilt different in a tree of stand-ins", rebuilt_as(same=False), False, "publisher", True, ("sqv",), 1,
     r"^FAILED: %s: rebuilt different$" % re.escape(named["deb"]), True),
    ("rebuilt by a build whose plan names a folder outside it", rebuilt_as(same=True, cmake=ELSEWHERE_CMAKE), False,
     "publisher", True, ("sqv",), 1, r"^FAILED: %s: the rebuild made no folder of packages \(its plan names no release "
     r"folder in /rebuild/build\)$" % re.escape(named["deb"]), True),
    ("rebuilt by a build that leaves a process behind", rebuilt_as(same=True, cmake=LINGERING_CMAKE), False,
     "publisher", True, ("sqv",), 0, r"^verify-release: everything checked is the same$", True),
    ("a signed release, rebuilt", rebuilt_as(same=True, cmake=SIGNATURES_CMAKE, manifest_change=authenticode_signed),
     False, "publisher", True, ("sqv-authenticode",), 0, r"^verify-release: everything checked is the same$", True),
    ("a signed release, rebuilt by a build that copies what it is given",
     rebuilt_as(same=True, cmake=COPYING_CMAKE, manifest_change=authenticode_signed), False, "publisher", True,
     ("sqv-authenticode",), 1, r"^FAILED: %s: the rebuild did not make it$" % re.escape(named["deb"]), True),
    ("rebuilt in a tree that holds another version", rebuilt_as(same=True, newer=True), False, "publisher", True,
     ("sqv",), 1, r"^FAILED: --rebuild: the tree's packages are not those the \.buildinfo lists, so nothing is "
                  r"built: %s \(listed %s, installed %s\+newer\)$" % tuple(map(re.escape, (
                      listed_packages[0][0], listed_packages[0][1], listed_packages[0][1]))), True),
    ("packages of more than 4 GiB, --rebuild", sized(1 << 20, 40 << 10), False, "publisher", True, ("sqv",), 1,
     r"^FAILED: --rebuild: the \.buildinfo's [0-9]+ packages are [0-9]+ MiB to download and [0-9]+ MiB installed, "
     r"more than the 4096 MiB a rebuild's tree may take: none is fetched$", False),
    ("12,000 packages, --rebuild", lambda folder: rewrite_buildinfo(folder, many_packages), True, "publisher", True,
     ("sqv",), 1, r"^FAILED: --rebuild: the \.buildinfo lists 12000 packages, more than the 1000 a rebuild's tree "
                  r"may hold: none is fetched$", False),
    ("a TMPDIR closed to others, --rebuild", closed_parent, False, "publisher", True, ("sqv",), 2,
     r"--rebuild makes the build's tree in TMPDIR \(.*\), and others may not pass through", False),
]

# What sqv, run as a user runs it, passes, and verify-release's own policy
# refuses: these cases' signatures and certificates are good to sqv alone.
SQV_ALONE_PASSES = ("a signature of 64 KiB and more", "a signature by another key, then a good one",
                    "a text signature", "a secret key as the certificate",
                    "two certificates in the certificate's file")


def sqv_alone(folder, certificate):
    """What plain sqv says of the folder's signature: None when it passes."""
    result = subprocess.run(["sqv", "--keyring", os.path.join(work, certificate + ".asc"),
                             os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS")],
                            stdin=subprocess.DEVNULL, capture_output=True, env=dict(os.environ, PATH=paths["sqv"]))
    return None if result.returncode == 0 else " ".join(result.stderr.decode("utf-8", "replace").split())


# Each case's folder, and the run's TMPDIR, each in a folder a case may
# close; TMPDIR's is outside WORK-DIR, for the same reason as the tools'.
case_parent = os.path.join(work, "case")
def mounts_below(path):
    with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as table:
        return [line.split(" ")[4] for line in table if line.split(" ")[4].startswith(path + "/")]


def remove_unless_mounted(path):
    """PATH removed, unless a run left a mount below it, which a removal
    would go into and take the mounted files with: then it is left, and
    the check fails."""
    mounted = mounts_below(path)
    if mounted:
        print("FAILED: a run left mounts below %s, which is left as it is: %s" % (path, ", ".join(mounted)),
              file=sys.stderr)
        os._exit(1)
    shutil.rmtree(path, ignore_errors=True)


tmp_parent = tempfile.mkdtemp(prefix="ten-program-verify-tmp.", dir="/tmp")
atexit.register(remove_unless_mounted, tmp_parent)
tmp = os.path.join(tmp_parent, "tmp")


def empty_tmp():
    remove_unless_mounted(tmp)
    os.makedirs(tmp)


no_sandbox = sandbox_problem()
# Where no sandbox can be made (in a chroot, or with user namespaces
# disabled), a rebuild must not begin, and must say why, at once.
sandbox_refused = r"^FAILED: --rebuild: bubblewrap cannot make the build's sandbox here"
if no_sandbox:
    print("no sandbox can be made here (%s): a rebuild that would begin must say so instead" % no_sandbox)
for name, change, resign, certificate, rebuild, case_verifiers, expected, pattern, begins in cases:
    if change is hard_link_to_root_only and os.geteuid() != 0:
        print("%s: left out (only root has such a file to link)" % name)
        continue
    if "zip" not in named and (change is zip_symlink or change is look_alikes or "ZIP" in name
                               or "signed release" in name):
        print("%s: left out (this release has no ZIP)" % name)
        continue
    if getattr(change, "in_sandbox", False) and no_sandbox:
        print("%s: left out (no sandbox can be made here: %s)" % (name, no_sandbox))
        continue
    if (begins or getattr(change, "sizes", None)) and no_sandbox:
        pattern, begins = sandbox_refused, False
    shutil.rmtree(tiny_tree, ignore_errors=True)
    folder = os.path.join(case_parent, re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-"))
    shutil.copytree(base, folder, symlinks=True)
    os.chmod(case_parent, 0o755)
    os.chmod(tmp_parent, 0o755)
    change(folder)
    if resign:
        sign(os.path.join(folder, "SHA256SUMS"), "publisher")
    for verifier in case_verifiers:
        what = "%s (%s)" % (name, verifier)
        empty_tmp()
        for record in (called, downloaded, sizes):
            if os.path.exists(record):
                os.remove(record)
        if getattr(change, "sizes", None):
            with open(sizes, "w") as out:
                out.write(change.sizes)
        command = [verify]
        if certificate:
            command += ["--key", os.path.join(work, certificate + ".asc")]
        if rebuild:
            command.append("--rebuild")
        command.append(folder)
        try:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                    env=dict(os.environ, PATH=paths[verifier], TMPDIR=tmp))
        except subprocess.TimeoutExpired:
            failures.append("%s: did not end within 120 seconds" % what)
            continue
        output = result.stdout + result.stderr
        text = output.decode("utf-8", "replace")
        problems = []
        if result.returncode != expected:
            problems.append("exit %d, not %d" % (result.returncode, expected))
        wanted = pattern[verifier] if isinstance(pattern, dict) else pattern
        for one in (wanted if isinstance(wanted, tuple) else (wanted,)):
            if not re.search(one, text, re.M):
                problems.append("no line matches %s" % one)
        if name in SQV_ALONE_PASSES and verifier == "sqv":
            refused = sqv_alone(folder, certificate)
            if refused:
                problems.append("sqv alone refuses it too, so the case shows nothing of verify-release's own "
                                "policy: %s" % refused)
        if re.search(rb"[\x00-\x08\x0b-\x1f\x7f]", output):
            problems.append("it printed a control character")
        if os.path.exists(marker):
            problems.append("the payload ran")
            os.remove(marker)
        if sorted(os.listdir(outside)) != ["secret"]:
            problems.append("it wrote outside its work folder: %s" % os.listdir(outside))
        if os.listdir(tmp):
            problems.append("it left its work folder: %s" % os.listdir(tmp))
        if secret_sum in text:
            problems.append("it read a file outside the folder")
        if os.path.exists(called) != begins:
            problems.append("the rebuild began" if not begins else "the rebuild did not begin")
        elif begins:
            problems += tree_problems()
        if os.path.exists(downloaded) and getattr(change, "sizes", None):
            problems.append("the packages were fetched")
        if problems:
            failures.append("%s: %s:\n    %s" % (what, "; ".join(problems), text.replace("\n", "\n    ")))
        else:
            first = wanted[0] if isinstance(wanted, tuple) else wanted
            print("%s: exit %d, %s%s" % (what, result.returncode, re.search(first, text, re.M).group(0)[:110],
                                         " (sqv alone passes it)" if name in SQV_ALONE_PASSES and verifier == "sqv"
                                         else ""))

# Stopped while the build runs: verify-release ends then, and the build
# with it, whatever the build would have gone on to do.
def sleeping(seconds):
    """The processes of `sleep SECONDS`, which only this check starts."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as source:
                if source.read() == b"sleep\x00%d\x00" % seconds:
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


def fresh_case(name):
    """A new copy of the release, named NAME, and an empty TMPDIR."""
    folder = os.path.join(case_parent, name)
    os.chmod(case_parent, 0o755)
    os.chmod(tmp_parent, 0o755)
    shutil.rmtree(tiny_tree, ignore_errors=True)
    shutil.copytree(base, folder, symlinks=True)
    empty_tmp()
    return folder


what = "stopped while it builds"
if no_sandbox:
    print("%s: left out (no sandbox can be made here)" % what)
else:
    folder = fresh_case("stopped")
    rebuilt_as(same=True, cmake=ENDLESS_CMAKE)(folder)
    process = subprocess.Popen([verify, "--key", os.path.join(work, "publisher.asc"), "--rebuild", folder],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, PATH=paths["sqv"], TMPDIR=tmp))
    deadline = time.monotonic() + 120
    while not sleeping(7001) and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
    began = bool(sleeping(7001))
    process.terminate()
    try:
        status = process.wait(60)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
        failures.append("%s: verify-release did not end within 60 seconds of SIGTERM" % what)
    time.sleep(1)
    left = sleeping(7001)
    if not began or status != 128 + 15 or left or os.listdir(tmp):
        failures.append("%s: the build %s; exit %d, not 143; %s; %s" % (
            what, "began" if began else "never began", status,
            "its processes %s are left" % left if left else "no process left",
            "it left %s" % os.listdir(tmp) if os.listdir(tmp) else "nothing left in TMPDIR"))
        for pid in left:
            os.kill(pid, 9)
    else:
        print("%s: exit 143, the build ended with it, nothing left" % what)

# Stopped while the tree is made, on a machine whose mounts propagate (as
# systemd makes /): no mount of the tree's is left behind, nor any folder
# or process.
STOPPED_IN_TREE = r"""
marker=$1 tmp=$2
shift 2
mount --make-rshared /
"$@" >/dev/null 2>&1 &
pid=$!
waited=0
while [ ! -e "$marker" ] && [ "$waited" -lt 600 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.2; waited=$((waited + 1)); done
[ -e "$marker" ] || echo "the tree was never begun"
kill -TERM "$pid"
wait "$pid"
echo "exit $?"
sleep 1
grep -F "$tmp" /proc/self/mountinfo || true
"""
what = "stopped while the tree is made, mounts propagating"
if os.geteuid() != 0:
    print("%s: left out (only root may make a mount namespace of its own here)" % what)
elif no_sandbox:
    print("%s: left out (no sandbox can be made here)" % what)
else:
    folder = fresh_case("stopped-in-tree")
    open(hang, "w").close()
    result = subprocess.run(["unshare", "--mount", "--propagation", "unchanged", "--", "sh", "-c", STOPPED_IN_TREE,
                             "sh", hang + ".reached", tmp, verify, "--key", os.path.join(work, "publisher.asc"),
                             "--rebuild", folder], stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                            env=dict(os.environ, PATH=paths["sqv"], TMPDIR=tmp))
    os.remove(hang)
    if os.path.exists(hang + ".reached"):
        os.remove(hang + ".reached")
    text = result.stdout.decode("utf-8", "replace")
    left = sleeping(7003)
    if text.strip() != "exit 143" or os.listdir(tmp) or left:
        failures.append("%s: %s; left in TMPDIR: %s; processes left: %s" % (
            what, text.replace("\n", "\n    ").strip() or result.stderr.decode("utf-8", "replace"),
            os.listdir(tmp), left))
        for pid in left:
            os.kill(pid, 9)
    else:
        print("%s: exit 143, no mount, folder or process left" % what)

# The report on a full output, and on a pipe its reader closed at once:
# the status is still the verdict, and no traceback is printed.
for what, shell in (("a full output", '"$@" >/dev/full'), ("a closed pipe", '"$@" | true')):
    command = ["bash", "-o", "pipefail", "-c", shell, "sh", verify, "--key", os.path.join(work, "publisher.asc"), base]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                            env=dict(os.environ, PATH=paths["sqv"]))
    errors = result.stderr.decode("utf-8", "replace")
    if result.returncode != 0 or "Traceback" in errors or "report could not be written" not in errors:
        failures.append("%s: exit %d:\n    %s" % (what, result.returncode, errors.replace("\n", "\n    ")))
    else:
        print("%s: exit 0, %s" % (what, errors.strip()[:110]))

# Root in a chroot whose root is no mount point, as a plain chroot into a
# folder makes: the checks as nobody pass there, and a rebuild, which no
# sandbox can be made for there, says so before any tree is made.  The
# chroot is of a folder of the machine's own folders, bound in a mount
# namespace of its own, which ends with the run.
IN_CHROOT = r'''
set -eu
root=$1
shift
chmod 755 "$root"
for entry in /*; do
    name=${entry#/}
    case $name in proc|dev|sys) mkdir "$root/$name" ;; *)
        if [ -L "$entry" ]; then cp -P "$entry" "$root/$name"
        elif [ -d "$entry" ]; then mkdir "$root/$name"; mount --rbind "$entry" "$root/$name"
        fi ;;
    esac
done
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
exec chroot "$root" "$@"
'''
chroot_root = os.path.abspath(os.path.join(work, "chroot"))
if os.geteuid() != 0:
    print("root in a chroot: left out (only root may chroot)")
elif subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True).returncode != 0:
    print("root in a chroot: left out (no private mount namespace can be made here: this run's root is itself "
          "no mount point, so every case above ran in such a chroot)")
else:
    for rebuild, expected, pattern in ((False, 0, r"^verify-release: everything checked is the same"),
                                       (True, 1, sandbox_refused + r".*this process is in a chroot")):
        what = "root in a chroot%s" % (", --rebuild" if rebuild else "")
        os.makedirs(chroot_root)
        if os.path.exists(called):
            os.remove(called)
        command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", IN_CHROOT, "sh",
                   chroot_root, "env", "PATH=" + paths["sqv"], os.path.abspath(verify),
                   "--key", os.path.abspath(os.path.join(work, "publisher.asc"))] + (["--rebuild"] if rebuild else []) \
            + [os.path.abspath(base)]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        text = (result.stdout + result.stderr).decode("utf-8", "replace")
        problems = []
        if result.returncode != expected:
            problems.append("exit %d, not %d" % (result.returncode, expected))
        if not re.search(pattern, text, re.M):
            problems.append("no line matches %s" % pattern)
        if os.path.exists(called):
            problems.append("a tree was begun")
        # Only what the script made, each entry on its own: were a bind
        # mount still there, nothing of the machine's would be removed.
        for entry in os.listdir(chroot_root):
            path = os.path.join(chroot_root, entry)
            os.unlink(path) if os.path.islink(path) else os.rmdir(path)
        os.rmdir(chroot_root)
        if problems:
            failures.append("%s: %s:\n    %s" % (what, "; ".join(problems), text.replace("\n", "\n    ")))
        else:
            print("%s: exit %d, %s" % (what, result.returncode, re.search(pattern, text, re.M).group(0)[:110]))

for failure in failures:
    print("FAILED: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
