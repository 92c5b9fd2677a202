#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Each program of a release is the same bytes wherever the release holds
# it, as its users get it: unpacked from each package by the package
# format's own tool (dpkg-deb, tar, unzip), each program has the SHA-256
# the manifest gives it, one for all the packages of its platform, and the
# SBOM names it, within each package that holds it, by its SHA-256 and
# SHA-512 as that package holds it.  Its debug symbols lie in the -dbgsym
# package under the program's build ID, where gdb, when given, finds them
# and the source file of main.
#
#   check-shipped-programs.py --packages DIR --release ten-program-1.0.0 --work-dir DIR
#       --dpkg-deb P --tar P --unzip P --readelf P --osslsigncode P [--gdb P --native ID]

import argparse
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "packaging"))
import release  # noqa: E402

parser = argparse.ArgumentParser()
for option in ("packages", "release", "work-dir", "dpkg-deb", "tar", "unzip", "readelf", "osslsigncode"):
    parser.add_argument("--" + option, required=True)
parser.add_argument("--gdb", default="")
parser.add_argument("--native", default="")
options = parser.parse_args()
packages = pathlib.Path(options.packages)
work = pathlib.Path(options.work_dir)
problems = []


def run(*command):
    """(status, output) of COMMAND, in the C locale that the patterns read."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, LC_ALL="C"), text=True)
    return done.returncode, done.stdout


def must(*command):
    """COMMAND, which must succeed: a package that its own tool cannot
    unpack stops the check there, with what it found so far."""
    status, output = run(*command)
    if status != 0:
        problems.append(f"{' '.join(command)} failed ({status}):\n{output}")
        sys.exit("The shipped programs:\n  " + "\n  ".join(problems))


def sha(algorithm, path):
    with open(path, "rb") as data:
        return hashlib.file_digest(data, algorithm).hexdigest()


try:
    manifest = release.read_manifest(packages / f"{options.release}.manifest.json")
except (release.Unknown, OSError, ValueError) as error:
    sys.exit(f"the release's manifest cannot be read: {error}")
sbom = json.loads((packages / f"{options.release}.cdx.json").read_text(encoding="utf-8"))
# {(package, path): {algorithm: hash}}, as the SBOM gives each program
# within the package that holds it.
sbom_hashes = {(package["bom-ref"].removeprefix("file:"), held["name"]):
               {h["alg"]: h["content"] for h in held.get("hashes", [])}
               for package in sbom["components"] if package["bom-ref"].startswith("file:")
               for held in package.get("components", [])}

UNPACK = {"deb": lambda package, into: (options.dpkg_deb, "-x", package, into),
          "dbgsym": lambda package, into: (options.dpkg_deb, "-x", package, into),
          "tar.gz": lambda package, into: (options.tar, "-xzf", package, "-C", into),
          "zip": lambda package, into: (options.unzip, "-q", package, "-d", into)}

shutil.rmtree(work, ignore_errors=True)
sums, program_of, symbols_of = {}, {}, {}
for entry in manifest["files"]:
    name, kind, platform = entry["name"], entry["kind"], entry.get("platform")
    if kind not in UNPACK:
        continue
    unpacked = work / name
    unpacked.mkdir(parents=True)
    must(*UNPACK[kind](str(packages / name), str(unpacked)))
    if kind == "dbgsym":
        symbols_of[platform] = unpacked / "usr/lib/debug"
    for held in entry.get("programs", []):
        path = held["path"]
        program = unpacked / path
        if not program.is_file():
            problems.append(f"{name} does not hold {path}, which the manifest says it holds")
            continue
        shipped = sha("sha256", program)
        if shipped != held["sha256"]:
            problems.append(f"{name}'s {path} is {shipped}, not the manifest's {held['sha256']}")
        for algorithm in ("SHA-256", "SHA-512"):
            given = sbom_hashes.get((name, path), {}).get(algorithm)
            actual = sha(algorithm.replace("-", "").lower(), program)
            if given != actual:
                problems.append(f"the SBOM gives {name}'s {path} the {algorithm} {given!r}, not {actual}")
        # What a rebuild compares, and the SBOM names: the program without
        # its signature.
        compared = shipped
        if held.get("unsigned_sha256"):
            unsigned = program.with_name(program.name + ".unsigned")
            must(options.osslsigncode, "remove-signature", "-in", str(program), "-out", str(unsigned))
            compared = sha("sha256", unsigned)
            if compared != held["unsigned_sha256"]:
                problems.append(f"{name}'s {path} without its signature is {compared}, "
                                f"not the manifest's {held['unsigned_sha256']}")
        sums.setdefault(platform, set()).add(compared)
        program_of[platform] = program
        print(f"{compared}  {name}: {path}")

for platform, found in sums.items():
    if len(found) != 1:
        problems.append(f"the {platform} program differs between its packages: {' '.join(sorted(found))}")
    if platform not in symbols_of:
        continue
    _, notes = run(options.readelf, "--notes", str(program_of[platform]))
    build_id = re.search(r"Build ID: ([0-9a-f]{2})([0-9a-f]+)", notes)
    if not build_id:
        problems.append(f"the {platform} program has no build ID:\n{notes}")
        continue
    debug_file = ".build-id/%s/%s.debug" % build_id.groups()
    if not (symbols_of[platform] / debug_file).is_file():
        problems.append(f"the {platform} -dbgsym package has no {debug_file}")
    elif options.gdb and platform == options.native:
        _, lines = run(options.gdb, "-batch", "-nx", "-iex", f"set debug-file-directory {symbols_of[platform]}",
                    "-ex", "info functions main", str(program_of[platform]))
        if not re.search(r"File [^\n]*main\.cpp:\n[0-9]+:\tint main\(", lines):
            problems.append(f"gdb does not find the {platform} program's symbols in its -dbgsym package:\n{lines}")

if problems:
    sys.exit("The shipped programs:\n  " + "\n  ".join(problems))
print(f"Each program is the same in every package of its platform, and in the SBOM: {', '.join(sums)}")
