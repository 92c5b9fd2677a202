#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Why two builds of one release differ, for the reproducibility check:

    explain-difference.py BUILD-A BUILD-B FILE...

BUILD-A and BUILD-B are two builds' folders, with their release in
packages/; FILE... the files, relative to each, that differ.  Prints the
packages whose versions the two .buildinfo files record differently (a
package upgraded, added or removed between the builds), then what differs
inside each file, as diffoscope shows it (its first lines), where it is
installed.  Always exits 0: the check that calls it has failed already.
"""

import glob
import os
import shutil
import subprocess
import sys

DIFFOSCOPE_LINES = 60


def build_depends(build):
    """Installed-Build-Depends of the one .buildinfo of BUILD's release, by
    package, or None where there is none to read."""
    found = glob.glob(os.path.join(glob.escape(build), "packages", "*.buildinfo"))
    if len(found) != 1:
        return None
    packages, in_field = {}, False
    with open(found[0], encoding="utf-8", errors="replace") as source:
        for line in source:
            if not line.startswith(" "):
                in_field = line.startswith("Installed-Build-Depends:")
                continue
            if in_field:
                name, _, version = line.strip().rstrip(",").partition(" (= ")
                packages[name] = version.rstrip(")")
    return packages


def main(arguments):
    if len(arguments) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    first, second, files = arguments[0], arguments[1], arguments[2:]
    one, other = build_depends(first), build_depends(second)
    if one is None or other is None:
        print("Which packages each build had is unknown: a .buildinfo is missing")
    else:
        changed = sorted(name for name in set(one) | set(other) if one.get(name) != other.get(name))
        if changed:
            print("The builds had different packages (%s | %s):" % (first, second))
            for name in changed:
                print("  %s: %s | %s" % (name, one.get(name, "not installed"), other.get(name, "not installed")))
        else:
            print("Both builds had the same packages, at the same versions")
    diffoscope = shutil.which("diffoscope")
    if not diffoscope:
        print("What differs inside each file: install diffoscope to see it")
        return 0
    for name in files:
        a, b = os.path.join(first, name), os.path.join(second, name)
        if not (os.path.isfile(a) and os.path.isfile(b)):
            continue
        shown = subprocess.run([diffoscope, "--no-progress", "--text", "-", a, b], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = shown.stdout.decode(errors="replace").splitlines()
        print("What differs in %s (diffoscope, %d of %d lines):" % (name, min(len(lines), DIFFOSCOPE_LINES), len(lines)))
        for line in lines[:DIFFOSCOPE_LINES]:
            print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
