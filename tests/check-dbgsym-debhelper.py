#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Each Linux program's .deb and -dbgsym, as the manifest names them,
# against what debhelper's own
# dh_strip makes of the same unstripped program, in a throwaway package
# tree of debhelper 13, for that package's architecture: the stripped
# program, with its debug link, and the debug file, its sections
# compressed, byte for byte.
#
#   check-dbgsym-debhelper.py PACKAGES WORK DH-STRIP DPKG-DEB DPKG-ARCHITECTURE ID=PROGRAM...

import json
import os
import pathlib
import shutil
import subprocess
import sys

packages, work = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
dh_strip, dpkg_deb, dpkg_architecture = sys.argv[3:6]
failures = []
(manifest_file,) = packages.glob("*.manifest.json")
listed = json.loads(manifest_file.read_text())["files"]

if work.exists():
    shutil.rmtree(work)
for platform in sys.argv[6:]:
    platform_id, program = platform.split("=", 1)
    debs = [e for e in listed if e.get("platform") == platform_id and e["kind"] in ("deb", "dbgsym")]
    if len(debs) != 2:
        failures.append("%s: the manifest names %d Debian packages of it, not a .deb and its -dbgsym"
                        % (platform_id, len(debs)))
        continue
    architecture = debs[0]["architecture"]
    source = work / platform_id
    debian = source / "debian"
    (debian / "ten-program" / "usr" / "bin").mkdir(parents=True)
    (debian / "control").write_text(
        "Source: ten-program\nMaintainer: A Tester <tester@ten-program.org>\n"
        "Build-Depends: debhelper-compat (= 13)\nRules-Requires-Root: no\n\n"
        "Package: ten-program\nArchitecture: any\nDescription: the check's throwaway package\n x\n")
    (debian / "changelog").write_text(
        "ten-program (1) unstable; urgency=low\n\n  * A throwaway.\n\n -- A Tester <tester@ten-program.org>  "
        "Sun, 03 Jan 2027 00:00:00 +0000\n")
    shutil.copy(program, debian / "ten-program" / "usr" / "bin" / "ten-program")
    # Built for that architecture, as dpkg-buildpackage -a sets it, so that
    # debhelper runs its cross binutils; and needing no root, as
    # dpkg-buildpackage tells debhelper from Rules-Requires-Root, so that it
    # runs as any user.
    done = subprocess.run([dpkg_architecture, "-a", architecture, "-c", dh_strip, "-pten-program"], cwd=source,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C", DEB_RULES_REQUIRES_ROOT="no"))
    if done.returncode != 0:
        failures.append("%s: dh_strip failed (status %d): %s" % (platform_id, done.returncode, done.stderr.strip()))
        continue
    ours = source / "ours"
    for entry in debs:
        subprocess.run([dpkg_deb, "-x", packages / entry["name"], ours], check=True)
    debhelper_symbols = debian / ".debhelper" / "ten-program" / "dbgsym-root"
    made = {"the stripped program": (debian / "ten-program", "usr/bin/ten-program")}
    made.update(("the debug file %s" % path.name, (debhelper_symbols, str(path.relative_to(debhelper_symbols))))
                for path in debhelper_symbols.rglob("*.debug"))
    if len(made) != 2:
        failures.append("%s: dh_strip made %d debug files, not one" % (platform_id, len(made) - 1))
    for what, (root, path) in sorted(made.items()):
        if not (ours / path).is_file():
            failures.append("%s: %s is at %s, where our packages hold nothing" % (platform_id, what, path))
        elif (ours / path).read_bytes() != (root / path).read_bytes():
            failures.append("%s: %s (%s) is not the bytes dh_strip makes: %d bytes, not %d" % (
                platform_id, what, path, (ours / path).stat().st_size, (root / path).stat().st_size))
        else:
            print("%s: %s, %s: the same bytes as dh_strip's" % (platform_id, what, path))

for failure in failures:
    print("FAILED: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
