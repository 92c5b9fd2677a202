#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The release's records and programs on machines unlike the one that made
them, one row each: a state of the machine, and what must then hold.

    check-machine-states.py SOURCE-DIR BUILD-DIR WORK-DIR GENERATOR RELEASE [ID=SETTINGS=PROGRAM...]

BUILD-DIR is a configured and built build of SOURCE-DIR, with its release
RELEASE (ten-program-1.0.0) in packages/, whose link map the notices rows
read; each ID=SETTINGS=PROGRAM names another platform's
initial cache and the program its build made, which a build with no
emulator must make again.  The dpkg database each row changes is a copy
in WORK-DIR, which dpkg's own tools read through DPKG_ADMINDIR: the
machine's is never touched.
"""

import os
import shutil
import subprocess
import sys

source_dir, build_dir, work, generator, release = sys.argv[1:6]
platforms = [entry.split("=", 2) for entry in sys.argv[6:]]
packaging = os.path.join(source_dir, "packaging")
facts = [sys.executable, os.path.join(packaging, "dpkg_facts.py")]
notices = [sys.executable, os.path.join(packaging, "toolchain-notices.py")]
failures = []


def run(command, **options):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **options)


def expect(row, condition, why):
    print("%s: %s: %s" % ("ok" if condition else "FAILED", row, why))
    if not condition:
        failures.append(row)


def dpkg_copy(name):
    """A copy of the machine's dpkg database, its file lists linked."""
    admin = os.path.join(work, name)
    shutil.rmtree(admin, ignore_errors=True)
    os.makedirs(os.path.join(admin, "info"))
    for file in ("status", "diversions"):
        if os.path.exists(os.path.join("/var/lib/dpkg", file)):
            shutil.copyfile(os.path.join("/var/lib/dpkg", file), os.path.join(admin, file))
    for entry in os.listdir("/var/lib/dpkg/info"):
        os.symlink(os.path.join("/var/lib/dpkg/info", entry), os.path.join(admin, "info", entry))
    return admin


def installed(admin, package, version, files=()):
    with open(os.path.join(admin, "status"), "a") as status:
        status.write("\nPackage: %s\nStatus: install ok installed\nPriority: optional\nArchitecture: all\n"
                     "Maintainer: nobody <nobody@ten-program.invalid>\nVersion: %s\n"
                     "Description: a package of the machine-state check\n" % (package, version))
    with open(os.path.join(admin, "info", package + ".list"), "w") as listing:
        listing.write("".join(path + "\n" for path in files))


def with_admin(admin):
    return dict(os.environ, DPKG_ADMINDIR=admin, LC_ALL="C")


def link_map_command(output):
    """The build's own notices step, as its build runs it, into OUTPUT."""
    platform = "Linux (%s)" % os.uname().machine
    tools = [shutil.which("c++") or "/usr/bin/c++"]
    return notices + [os.path.join(build_dir, "ten-program.map"), build_dir, platform, "static", "LICENSE",
                      output] + tools


# A tool the build runs is diverted: the file at its path is then the
# diverting package's, and the name it was moved to is still its own
# package's.
tool = os.path.realpath(shutil.which("strip"))
admin = dpkg_copy("diverted")
owner = run(facts + ["tool-packages", tool], env=with_admin(admin)).stdout
installed(admin, "ten-program-diverter", "1.0", [tool])
with open(os.path.join(admin, "diversions"), "a") as diversions:
    diversions.write("%s\n%s.distrib\nten-program-diverter\n" % (tool, tool))
diverted = run(facts + ["tool-packages", tool], env=with_admin(admin))
expect("a diverted tool", diverted.returncode == 0 and diverted.stdout == "ten-program-diverter\tall\t1.0\n",
       "%s is named as the diverting package's: %r" % (tool, diverted.stdout or diverted.stderr))
moved = run(facts + ["tool-packages", tool + ".distrib"], env=with_admin(admin))
expect("a diverted tool", moved.stdout == owner and owner != "",
       "the name it was moved to is still %r: %r" % (owner, moved.stdout or moved.stderr))
depends = run(facts + ["build-depends", "ten-program-diverter"], env=with_admin(admin))
expect("a diverted tool", any(line.strip(" ,") == "ten-program-diverter (= 1.0)"
                              for line in depends.stdout.splitlines()),
       "the diverting package is among the packages the build used")

# A step the records are made from fails: nothing is written, and the
# failure is the command's.
out = os.path.join(work, "failed-notices")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
false_query = os.path.join(work, "dpkg-query-that-fails")
with open(false_query, "w") as script:
    script.write("#!/bin/sh\necho 'dpkg-query: the database is locked' >&2\nexit 2\n")
os.chmod(false_query, 0o755)
failed = run(link_map_command(out), env=dict(os.environ, DPKG_QUERY=false_query))
expect("a failing dpkg-query", failed.returncode != 0 and os.listdir(out) == [],
       "the notices step fails (status %d) and writes nothing (%s)" % (failed.returncode, os.listdir(out)))
missing = run(facts + ["build-depends", "cmake", "no-such-package"])
expect("a package that is not installed", missing.returncode == 1 and missing.stdout == ""
       and missing.stderr.startswith("dpkg_facts.py: ") and "no-such-package" in missing.stderr, "Installed-Build-Depends is refused: %r" % missing.stderr.strip())

# A package the records name is upgraded between two builds: the next
# build makes its notices again, and the reproducibility check names it.
admin = dpkg_copy("upgraded")
scratch = os.path.join(work, "upgraded-build")
shutil.rmtree(scratch, ignore_errors=True)
configure = run(["cmake", "-S", source_dir, "-B", scratch, "-G", generator, "-DBUILD_TESTING=OFF",
                 "-DTEN_PROGRAM_BUILD_CROSS=OFF", "-DCMAKE_BUILD_TYPE=Release"], env=with_admin(admin))
built = configure.returncode == 0 and run(["cmake", "--build", scratch, "--target", "ten-program-notices"],
                                          env=with_admin(admin)).returncode == 0
linked = os.path.join(scratch, "notices", "linked-packages")
before = open(linked).read() if built else ""
fields = before.split("\t") if before else ["", "", ""]
package, version = fields[0], fields[2]
with open(os.path.join(admin, "status")) as status:
    text = status.read()
paragraph = "Package: %s\nStatus: install ok installed\n" % package
at = text.find(paragraph)
if at >= 0:
    end = text.find("\n\n", at)
    text = text[:at] + text[at:end].replace("\nVersion: %s" % version, "\nVersion: %s+upgraded" % version) + text[end:]
    with open(os.path.join(admin, "status"), "w") as status:
        status.write(text)
again = run(["cmake", "--build", scratch, "--target", "ten-program-notices"], env=with_admin(admin))
after = open(linked).read() if built else ""
expect("an upgraded package", built and "%s\t" % package in after and "\t%s+upgraded\t" % version in after,
       "the notices follow %s from %s to %s+upgraded" % (package, version, version))
for name, depends_on in (("a", "%s (= %s)" % (package, version)), ("b", "%s (= %s+upgraded)" % (package, version))):
    os.makedirs(os.path.join(work, "explained", name, "packages"), exist_ok=True)
    with open(os.path.join(work, "explained", name, "packages", "t.buildinfo"), "w") as buildinfo:
        buildinfo.write("Format: 1.0\nInstalled-Build-Depends:\n %s\nEnvironment:\n" % depends_on)
explained = run([sys.executable, os.path.join(source_dir, "tests", "explain-difference.py"),
                 os.path.join(work, "explained", "a"), os.path.join(work, "explained", "b")])
expect("an upgraded package", "  %s: %s | %s+upgraded" % (package, version, version) in explained.stdout,
       "the reproducibility check names it: %r" % explained.stdout.strip())

# A tree unpacked from the source archive, whose build folder holds a name
# with a ';' (as the tests' own do): its release's source archive is the
# same files again.
unpacked = os.path.join(work, "unpacked")
shutil.rmtree(unpacked, ignore_errors=True)
os.makedirs(unpacked)
archive = os.path.join(build_dir, "packages", release + ".tar.gz")
tree = os.path.join(unpacked, release)
steps = [["tar", "-xzf", archive, "-C", unpacked]]
odd = os.path.join(tree, "build", "tests", "keys; \"signing\" 'folder'")
scratch = os.path.join(tree, "build", "from-archive")
steps += [["mkdir", "-p", odd], ["touch", os.path.join(odd, "certificate.p12")],
          ["cmake", "-S", tree, "-B", scratch, "-G", generator, "-DBUILD_TESTING=OFF",
           "-DTEN_PROGRAM_BUILD_CROSS=OFF", "-DCMAKE_BUILD_TYPE=Release"],
          ["cmake", "--build", scratch, "--target", "ten-program-packages"],
          ["tar", "-tzf", os.path.join(scratch, "packages", release + ".tar.gz")],
          ["tar", "-tzf", archive]]
outputs = []
for step in steps:
    done = run(step)
    outputs.append(done.stdout)
    if done.returncode != 0:
        break
expect("a tree from the source archive", done.returncode == 0 and len(outputs) == len(steps)
       and sorted(outputs[-2].splitlines()) == sorted(outputs[-1].splitlines()),
       "its package command makes a source archive of the same files%s" % (
           "" if done.returncode == 0 else ": " + "\n".join((done.stdout + done.stderr).splitlines()[-10:])))

# An install: the notices beside the licence; and of a build configured
# without python3, which cannot make them, none at all, and a message.
for row, options, expected in (("an install", None, "THIRD-PARTY-NOTICES.txt beside LICENSE"),
                               ("no python3 at configure", ["-DTEN_PROGRAM_PYTHON3="], "nothing installed")):
    built = build_dir
    if options:
        built = os.path.join(work, "without-python3")
        shutil.rmtree(built, ignore_errors=True)
        for step in (["cmake", "-S", source_dir, "-B", built, "-G", generator, "-DBUILD_TESTING=OFF",
                      "-DTEN_PROGRAM_BUILD_CROSS=OFF", "-DCMAKE_BUILD_TYPE=Release"] + options,
                     ["cmake", "--build", built]):
            done = run(step)
            if done.returncode != 0:
                break
    prefix = os.path.join(work, "installed-" + row.replace(" ", "-"))
    shutil.rmtree(prefix, ignore_errors=True)
    done = run(["cmake", "--install", built, "--prefix", prefix])
    docs = os.path.join(prefix, "share", "doc", "ten-program")
    if options:
        holds = done.returncode != 0 and not os.path.exists(prefix) and "THIRD-PARTY-NOTICES.txt" in done.stderr
    else:
        holds = done.returncode == 0 and all(os.path.isfile(os.path.join(docs, name))
                                             for name in ("LICENSE", "THIRD-PARTY-NOTICES.txt"))
    expect(row, holds, "%s (status %d): %s" % (expected, done.returncode, " ".join(done.stderr.split())[:300]))

# No emulator at configure: every other program comes out as it does from
# a build that had one.
for platform_id, settings, program in platforms:
    alone = os.path.join(work, "alone-" + platform_id)
    shutil.rmtree(alone, ignore_errors=True)
    steps = [["cmake", "-S", source_dir, "-B", alone, "-G", generator, "-C", settings,
              "-DCMAKE_CROSSCOMPILING_EMULATOR=", "-DBUILD_TESTING=OFF"],
             ["cmake", "--build", alone, "--target", "ten-program"]]
    done = None
    for step in steps:
        done = run(step)
        if done.returncode != 0:
            break
    rebuilt = os.path.join(alone, os.path.basename(program))
    same = done.returncode == 0 and os.path.isfile(rebuilt) and open(rebuilt, "rb").read() == open(program, "rb").read()
    expect("no emulator at configure", same, "the %s program is the same bytes%s" % (
        platform_id, "" if done.returncode == 0 else ": %s" % "\n".join(done.stdout.splitlines()[-15:] +
                                                                        done.stderr.splitlines()[-15:])))

print("%d rows failed" % len(failures) if failures else "every machine state holds")
sys.exit(1 if failures else 0)
