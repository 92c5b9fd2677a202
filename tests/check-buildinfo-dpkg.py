#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The .buildinfo's Installed-Build-Depends and Build-Tainted-By against
# what dpkg-genbuildinfo itself writes, on this machine, for a throwaway
# source package whose Build-Depends are the packages the release says
# its build used (the SBOM's tools and the packages of its linked files):
# build-essential and what it brings, every Essential package, each
# alternative and provider, and dpkg's vendor hook's taints.  And, on a
# copy of dpkg's database with build-essential removed, or, where it is
# not installed, added, the packages the release's module would list
# there, against dpkg-genbuildinfo's there.
#
#   check-buildinfo-dpkg.py PACKAGES WORK DPKG-GENBUILDINFO

import difflib
import json
import os
import pathlib
import shutil
import subprocess
import sys

from debian.deb822 import Deb822

packages, work, genbuildinfo = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
facts = pathlib.Path(__file__).resolve().parent.parent / "packaging" / "dpkg_facts.py"
FIELDS = ("Installed-Build-Depends", "Build-Tainted-By")
failures = []

(sbom_file,) = packages.glob("*.cdx.json")
sbom = json.loads(sbom_file.read_text())
used = sorted({c["name"] for c in sbom["metadata"]["tools"]["components"]}
              | {c["name"] for c in sbom["components"] if c["type"] == "library"})

# A source package of one binary package, whose file is there to be
# listed: dpkg-genbuildinfo refuses a .buildinfo of nothing.
if work.exists():
    shutil.rmtree(work)
source = work / "throwaway"
(source / "debian").mkdir(parents=True)
(source / "debian" / "control").write_text(
    "Source: throwaway\nMaintainer: A Tester <tester@ten-program.org>\nBuild-Depends: %s\n\n"
    "Package: throwaway\nArchitecture: all\nDescription: the check's throwaway package\n x\n" % ", ".join(used))
(source / "debian" / "changelog").write_text(
    "throwaway (1) unstable; urgency=low\n\n  * A throwaway.\n\n -- A Tester <tester@ten-program.org>  "
    "Sun, 03 Jan 2027 00:00:00 +0000\n")
(source / "debian" / "files").write_text("throwaway_1_all.deb misc optional\n")
(work / "throwaway_1_all.deb").write_bytes(b"")


def field_lines(paragraph, field):
    return [line.strip().rstrip(",") for line in paragraph.get(field, "").splitlines() if line.strip()]


def dpkg_says(*options):
    done = subprocess.run([genbuildinfo, "--build=binary", "-O", *options], cwd=source, capture_output=True,
                          text=True, env=dict(os.environ, LC_ALL="C"), stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit("dpkg-genbuildinfo failed (status %d): %s" % (done.returncode, done.stderr.strip()))
    return Deb822(done.stdout)


def compare(what, ours, dpkg):
    if ours != dpkg:
        failures.append("%s differ from dpkg-genbuildinfo's:\n%s" % (what, "\n".join(
            difflib.unified_diff(dpkg, ours, "dpkg-genbuildinfo", "ours", lineterm=""))))
    else:
        print("%s: the same as dpkg-genbuildinfo's (%d lines)" % (what, len(ours)))


(buildinfo_file,) = packages.glob("*.buildinfo")
release = Deb822(buildinfo_file.read_text())
dpkg = dpkg_says()
for field in FIELDS:
    compare("%s's %s" % (buildinfo_file.name, field), field_lines(release, field), field_lines(dpkg, field))

# The machine the other way round, in a copy of dpkg's database.
admin = work / "admin"
(admin / "updates").mkdir(parents=True)
paragraphs = (pathlib.Path("/var/lib/dpkg/status").read_text()).rstrip("\n").split("\n\n")
kept = [p for p in paragraphs if not p.startswith("Package: build-essential\n")]
if len(kept) == len(paragraphs):
    state = "with build-essential"
    kept.append("Package: build-essential\nStatus: install ok installed\nPriority: optional\nArchitecture: %s\n"
                "Maintainer: nobody <nobody@ten-program.org>\nVersion: 12.9\nDepends: make, dpkg-dev\n"
                "Description: the check's build-essential" % release["Build-Architecture"])
else:
    state = "without build-essential"
(admin / "status").write_text("\n\n".join(kept) + "\n")
os.symlink("/var/lib/dpkg/info", admin / "info")
listed = subprocess.run([sys.executable, facts, "build-depends", *used], capture_output=True, text=True,
                        env=dict(os.environ, DPKG_ADMINDIR=str(admin), LC_ALL="C"), stdin=subprocess.DEVNULL)
if listed.returncode != 0:
    failures.append("dpkg_facts.py build-depends failed %s: %s" % (state, listed.stderr.strip()))
else:
    ours = [line.strip().rstrip(",") for line in listed.stdout.splitlines()]
    compare("Installed-Build-Depends %s" % state, ours,
            field_lines(dpkg_says("--admindir=%s" % admin), "Installed-Build-Depends"))

for failure in failures:
    print("FAILED: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
