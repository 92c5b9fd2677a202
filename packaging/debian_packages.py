# SPDX-License-Identifier: MIT
"""A Linux program's .deb and its -dbgsym package, made by debhelper's own
commands on a staged package tree, as a Debian package's build makes them:
dh_strip strips the program, as the .deb and the .tar.gz then hold it, its
symbols, their sections compressed, going to the -dbgsym package, where gdb
finds them by the build ID or by the debug link the program gains;
dh_gencontrol has dpkg-gencontrol write each control file, from the fields
of control, beside this file, and the Debian changelog that configure
writes from CHANGELOG.md; dh_md5sums lists the files; dh_builddeb has
dpkg-deb build both.  Each runs for the package's architecture, as
dpkg-buildpackage -a runs it, so that dh_strip runs that architecture's
binutils, and needing no root, as Rules-Requires-Root says.  The files that
Debian's policy asks of a package, the modes and the times are this
module's own, set before the packages are built."""

import os
import shutil
import subprocess

import reproducible_archive
from facts import Unknown

DEBIAN_DIR = os.path.dirname(os.path.abspath(__file__)) + "/debian"
# Debian compresses documentation over 4 KiB.
COMPRESSED_OVER = 4096


def gzipped(source, target, tools):
    """SOURCE compressed with no name or time in its header."""
    with open(source, "rb") as text, open(target, "wb") as out:
        done = subprocess.run([tools["gzip"], "-9n", "-c"], stdin=text, stdout=out, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise Unknown("gzip failed on %s: %s" % (source, done.stderr.decode(errors="replace").strip()))


def architecture_environment(architecture, tools):
    """The variables dpkg-architecture sets for a build of packages for
    ARCHITECTURE, as dpkg-buildpackage -a sets them.  It warns that the C
    compiler (CC) builds for another system: no C is compiled here."""
    done = subprocess.run([tools["dpkg_architecture"], "-f", "-a", architecture, "-l"], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
    errors = [line for line in done.stderr.splitlines() if "does not match CC system type" not in line]
    if done.returncode != 0 or errors:
        raise Unknown("dpkg-architecture cannot describe a build for %s (%d):\n%s"
                      % (architecture, done.returncode, done.stderr.strip()))
    return dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)


def debhelper(command, work, architecture, date, tools):
    """debhelper's COMMAND, run in WORK for ARCHITECTURE (the variables of
    architecture_environment).  Whatever the caller's environment says to
    debhelper or dpkg (nostrip, another architecture) is left out: the
    packages are what the plan says.  A warning is a field left out or a
    value not as meant, and stops."""
    environment = {name: value for name, value in os.environ.items() if not name.startswith(("DEB_", "DH_"))}
    environment.update(architecture, LC_ALL="C", DEB_RULES_REQUIRES_ROOT="no", SOURCE_DATE_EPOCH=str(date))
    done = subprocess.run([tools[command[0]], *command[1:]], cwd=work, env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0 or done.stderr.strip():
        raise Unknown("%s could not make the Debian packages in %s (%d):\n%s"
                      % (command[0], work, done.returncode, done.stderr.strip()))


def control(platform, maintainer, built_using):
    """The debian/control of the package, from the fields beside this
    file: the source's, which debhelper reads too, and the package's."""
    with open(os.path.join(DEBIAN_DIR, "control"), encoding="utf-8") as template:
        text = template.read()
    for name, value in (("PACKAGE_NAME", platform["package"]), ("MAINTAINER", maintainer),
                        ("BUILT_USING", built_using), ("PACKAGE_SUMMARY", platform["summary"])):
        text = text.replace("@%s@" % name, value)
    return text


def make(platform, plan, install, work, release_dir, date):
    """The .deb and -dbgsym of the staged install INSTALL, made in WORK
    into RELEASE_DIR; the program in INSTALL is stripped as the packages
    hold it.  Returns the two packages' names."""
    name, version, tools = platform["package"], plan["version"], plan["tools"]
    architecture = architecture_environment(platform["debian_architecture"], tools)
    debian = os.path.join(work, "debian")
    tree = os.path.join(debian, name)
    shutil.copytree(install, os.path.join(tree, "usr"), symlinks=True)
    doc = os.path.join(tree, "usr", platform["docdir"])
    shutil.copyfile(os.path.join(DEBIAN_DIR, "copyright"), os.path.join(doc, "copyright"))
    shutil.copyfile(plan["debian_changelog"], os.path.join(debian, "changelog"))
    gzipped(plan["debian_changelog"], os.path.join(doc, "changelog.gz"), tools)
    gzipped(os.path.join(doc, "THIRD-PARTY-NOTICES.txt"), os.path.join(doc, "THIRD-PARTY-NOTICES.txt.gz"), tools)
    readme = os.path.join(doc, "README.md")
    if os.path.getsize(readme) > COMPRESSED_OVER:
        gzipped(readme, readme + ".gz", tools)
        os.remove(readme)
    # The copyright file holds the licence, as Debian wants it.
    for plain in ("THIRD-PARTY-NOTICES.txt", "LICENSE"):
        os.remove(os.path.join(doc, plain))
    overrides = os.path.join(tree, "usr", "share", "lintian", "overrides")
    os.makedirs(overrides)
    shutil.copyfile(os.path.join(DEBIAN_DIR, "lintian-overrides"), os.path.join(overrides, name))

    # The program holds code of these source packages' libraries, linked in
    # statically; Debian's policy asks that the package say so.
    with open(os.path.join(platform["notices"], "built-using"), encoding="utf-8") as text:
        built_using = text.readline().strip()
    if not built_using:
        raise Unknown("%s/built-using names no source package" % platform["notices"])
    with open(os.path.join(debian, "control"), "w", encoding="utf-8") as text:
        text.write(control(platform, plan["publisher"]["maintainer"], built_using))

    reproducible_archive.normalize(tree, date)
    debhelper(["dh_strip"], work, architecture, date, tools)
    symbols = os.path.join(debian, ".debhelper", name, "dbgsym-root")
    if not os.path.isdir(os.path.join(symbols, "usr", "lib", "debug", ".build-id")):
        raise Unknown("dh_strip found no build ID in %s's program, by which its debug symbols are found" % name)
    program = os.path.join(tree, "usr", platform["installed_program"])
    shutil.copyfile(program, os.path.join(install, platform["installed_program"]))
    for staged in (tree, symbols):
        reproducible_archive.normalize(staged, date)
    debhelper(["dh_gencontrol"], work, architecture, date, tools)
    debhelper(["dh_md5sums"], work, architecture, date, tools)
    for staged in (tree, symbols):
        reproducible_archive.normalize(staged, date)
    debhelper(["dh_builddeb", "--destdir=" + os.path.abspath(release_dir)], work, architecture, date, tools)
    packages = tuple("%s_%s_%s.deb" % (package, version, platform["debian_architecture"])
                     for package in (name, name + "-dbgsym"))
    missing = [package for package in packages if not os.path.isfile(os.path.join(release_dir, package))]
    if missing:
        raise Unknown("dh_builddeb made no %s" % ", ".join(missing))
    return packages
