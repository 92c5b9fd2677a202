#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Each Debian package's control file, byte for byte, against the one that
# dpkg-gencontrol writes for the package's files as shipped, called as
# debhelper's dh_gencontrol calls it, with a debian/control made of the
# package's own fields, not of the build's: so its Installed-Size is that
# of the files it holds, and a -dbgsym's Build-Ids those of its .debug
# files.  And each holds the fields that Debian's policy asks of it, the
# -dbgsym those of its program's package that it must share.
#
#   check-debian-control.py PACKAGES WORK DPKG-DEB DPKG-GENCONTROL

import difflib
import json
import os
import pathlib
import shutil
import subprocess
import sys

from debian.deb822 import Deb822

packages, work = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
dpkg_deb, dpkg_gencontrol = sys.argv[3], sys.argv[4]
# Policy's mandatory and recommended fields, Built-Using for a program
# linked statically; and what makes a package a program's debug symbols.
REQUIRED = ["Package", "Version", "Architecture", "Maintainer", "Installed-Size", "Section", "Priority",
            "Description"]
REQUIRED_OF = {"deb": REQUIRED + ["Built-Using"],
               "dbgsym": REQUIRED + ["Source", "Depends", "Auto-Built-Package", "Build-Ids"]}
# Fields dpkg-gencontrol takes from the changelog, the source's stanza and
# the files, and those it takes only as options.
OWN = ("Version", "Installed-Size", "Maintainer", "Source", "Auto-Built-Package", "Build-Ids")
problems = []


def run(command, cwd=None, **environment):
    done = subprocess.run(command, capture_output=True, cwd=cwd, env=dict(os.environ, LC_ALL="C", **environment))
    if done.returncode != 0 or done.stderr:
        sys.exit(f"{' '.join(map(str, command))} failed ({done.returncode}):\n"
                 f"{done.stderr.decode(errors='replace')}")
    return done.stdout


def check(entry):
    """ENTRY's control file as it is in the package, and its fields."""
    folder = work / entry["name"] / "debian"
    tree = folder / entry["package"]
    folder.mkdir(parents=True)
    run([dpkg_deb, "-x", packages / entry["name"], tree])
    # dh_gencontrol makes DEBIAN before dpkg-gencontrol counts the files.
    (tree / "DEBIAN").mkdir()
    ours = run([dpkg_deb, "--info", packages / entry["name"], "control"]).decode()
    fields = Deb822(ours)
    for name in REQUIRED_OF[entry["kind"]]:
        if not fields.get(name):
            problems.append(f"{entry['name']}: no {name} field")
    source = Deb822({"Source": fields.get("Source", fields["Package"]), "Maintainer": fields["Maintainer"]})
    binary = Deb822({key: value for key, value in fields.items() if key not in OWN})
    binary["Architecture"] = "any"
    (folder / "control").write_text(f"{source.dump()}\n{binary.dump()}")
    (folder / "changelog").write_text(
        f"{source['Source']} ({fields['Version']}) unstable; urgency=medium\n\n  * The release.\n\n"
        f" -- {fields['Maintainer']}  Thu, 01 Jan 1970 00:00:00 +0000\n")
    options = [f"-DAuto-Built-Package={fields['Auto-Built-Package']}"] if "Auto-Built-Package" in fields else []
    build_ids = [f"{path.parent.name}{path.stem}"
                 for path in sorted((tree / "usr/lib/debug/.build-id").glob("*/*.debug"))]
    if build_ids:
        options.append(f"-DBuild-Ids={' '.join(build_ids)}")
    theirs = run([dpkg_gencontrol, "-O", f"-P{tree}", f"-p{fields['Package']}", *options], cwd=folder.parent,
                 DEB_HOST_ARCH=entry["architecture"]).decode()
    if ours != theirs:
        problems.append(f"{entry['name']}: its control file is not the one dpkg-gencontrol writes:\n"
                        + "".join(difflib.unified_diff(ours.splitlines(True), theirs.splitlines(True),
                                                       "in the package", "dpkg-gencontrol")))
    return fields


manifest = json.loads(next(packages.glob("*.manifest.json")).read_text())
debs = [entry for entry in manifest["files"] if entry["kind"] == "deb"]
if not debs:
    sys.exit(f"{packages}: the manifest names no .deb")
shutil.rmtree(work, ignore_errors=True)
for deb in debs:
    (dbgsym,) = (entry for entry in manifest["files"]
                 if entry["kind"] == "dbgsym" and entry["architecture"] == deb["architecture"])
    program, symbols = check(deb), check(dbgsym)
    shared = {"Source": program["Package"], "Depends": f"{program['Package']} (= {program['Version']})",
              **{name: program[name] for name in ("Version", "Architecture", "Maintainer")}}
    for name, value in shared.items():
        if symbols.get(name) != value:
            problems.append(f"{dbgsym['name']}: {name} is {symbols.get(name)!r}, not {value!r}")

for problem in problems:
    print(problem)
print(f"{len(debs)} .deb and {len(debs)} -dbgsym packages: "
      f"{'control files as dpkg-gencontrol writes them' if not problems else f'{len(problems)} problems'}")
sys.exit(1 if problems else 0)
