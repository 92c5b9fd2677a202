# SPDX-License-Identifier: MIT
"""What the release's records say of this machine's Debian packages, each
fact asked of dpkg itself, in one place: which package a file is, with
diversions followed; a package's fields, by an explicit format; and the
packages a build used with all they depend on.  The notices, the
.buildinfo, the SBOM and the package command all take them from here.

    python3 dpkg_facts.py tool-packages TOOL...
        one "name<TAB>architecture<TAB>version" line for the package of each
        TOOL and of each link on the way to it, sorted
    python3 dpkg_facts.py build-depends PACKAGE...
        the .buildinfo's Installed-Build-Depends lines

dpkg-query is DPKG_QUERY, or the one on PATH; it reads the database that
DPKG_ADMINDIR names, as dpkg does, diversions included.  A lookup that cannot
be answered ends the command with status 1 and a message: no record is
ever made from half an answer.
"""

import os
import shutil
import subprocess
import sys

from facts import Unknown


def query(arguments, may_fail=False):
    command = [os.environ.get("DPKG_QUERY") or "dpkg-query"] + arguments
    try:
        # What dpkg prints is read, not shown: in its own words.
        done = subprocess.run(command, capture_output=True, env=dict(os.environ, LC_ALL="C"),
                              stdin=subprocess.DEVNULL)
    except OSError as error:
        raise Unknown("%s cannot be run: %s" % (command[0], error.strerror))
    if done.returncode != 0 and not may_fail:
        raise Unknown("%s failed (status %d): %s" % (" ".join(command), done.returncode,
                                                    done.stderr.decode(errors="replace").strip()))
    return done


def fields(package, names):
    """PACKAGE's fields NAMES (dpkg-query's names: Version,
    source:Package, ...), as a dict; a field the package lacks is empty."""
    form = "\\t".join("${%s}" % name for name in names) + "\\n"
    text = query(["--show", "--showformat=" + form, package]).stdout.decode()
    lines = text.splitlines()
    if len(lines) != 1:
        raise Unknown("dpkg-query names %d packages for %s, not one" % (len(lines), package))
    values = lines[0].split("\t")
    if len(values) != len(names):
        raise Unknown("dpkg-query's fields of %s do not split into %d" % (package, len(names)))
    return dict(zip(names, values))


def searched(path):
    """What dpkg-query -S says of PATH: the packages whose file lists hold
    it exactly, and the diversions it reports ((direction, by, other path),
    by None for a local one)."""
    # dpkg-query -S takes a pattern: a path is matched as it is only with
    # its wildcard characters escaped.
    pattern = "".join("\\" + c if c in "*?[]\\" else c for c in path)
    done = query(["--search", pattern], may_fail=True)
    packages, diversions = [], []
    for line in done.stdout.decode().splitlines():
        if line.startswith(("diversion by ", "local diversion ")):
            head, _, other = line.partition(": ")
            words = head.split()
            by = words[2] if words[0] == "diversion" else None
            diversions.append((words[-1], by, other))
            continue
        names, _, listed = line.rpartition(": ")
        if listed == path:
            packages.extend(name.strip() for name in names.split(","))
    return packages, diversions


def owner(path):
    """The installed package (as "name:arch" or "name") whose file is at
    PATH.  Where a package diverts PATH, the file there is the diverting
    package's; where PATH is the name a diversion moved another package's
    file to, it is that package's.  A merged /usr may have recorded PATH
    under /lib rather than /usr/lib."""
    candidates = [path] + ([path[len("/usr"):]] if path.startswith("/usr/") else [])
    for candidate in candidates:
        packages, diversions = searched(candidate)
        for direction, by, other in diversions:
            if direction == "from" and other == candidate:
                if by is None:
                    raise Unknown("%s is diverted locally: the file there is no package's" % path)
                return by
            if direction == "to" and other == candidate:
                moved = [p for p in diversion_source_packages(diversions, by) if p.split(":")[0] != by]
                if len(moved) == 1:
                    return moved[0]
        if len(packages) == 1:
            return packages[0]
        if len(packages) > 1:
            raise Unknown("%s is in the file lists of several packages (%s), and no diversion "
                          "says whose it is" % (path, ", ".join(packages)))
    raise Unknown("no Debian package owns %s" % path)


def diversion_source_packages(diversions, by):
    for direction, diverter, other in diversions:
        if direction == "from" and diverter == by:
            return searched(other)[0]
    return []


def tool_packages(tools):
    """(name, architecture, version) of the package of each tool that
    made the bytes, and of each link on the way to it (/usr/bin/c++ is
    g++'s link, through the alternatives, to g++-12's compiler), which a
    rebuild needs as much; a link no package owns (the alternatives' own)
    is passed over, the file itself never."""
    found = set()

    def record(path):
        package = owner(path)
        facts = fields(package, ["Architecture", "Version"])
        found.add((package.split(":")[0], facts["Architecture"], facts["Version"]))

    for tool in tools:
        path = tool if os.path.isabs(tool) else shutil.which(tool)
        if not path:
            raise Unknown("%s is not on PATH" % tool)
        while os.path.islink(path):
            try:
                record(path)
            except Unknown:
                pass
            target = os.readlink(path)
            path = target if os.path.isabs(target) else os.path.join(os.path.dirname(path), target)
        record(os.path.realpath(path))
    return sorted(found)


def vendor_hook(name):
    """What dpkg's vendor hook NAME gives on this machine, one value a line,
    asked of dpkg's own Perl modules, which dpkg-genbuildinfo runs too."""
    command = ["perl", "-MDpkg::Vendor=run_vendor_hook", "-e", 'print "$_\\n" foreach run_vendor_hook($ARGV[0])',
               name]
    try:
        done = subprocess.run(command, capture_output=True, env=dict(os.environ, LC_ALL="C"),
                              stdin=subprocess.DEVNULL)
    except OSError as error:
        raise Unknown("perl, which asks dpkg's vendor hooks, cannot be run: %s" % error.strerror)
    if done.returncode != 0:
        raise Unknown("dpkg's vendor hook %s failed (status %d): %s" % (
            name, done.returncode, done.stderr.decode(errors="replace").strip()))
    return done.stdout.decode().split()


def build_depends(seeds):
    """Installed-Build-Depends, as dpkg-genbuildinfo records it for a
    source package whose Build-Depends are SEEDS, the packages the build
    used: every Essential package, the builtin build dependencies that
    dpkg's vendor hook names (build-essential) and the seeds, with the
    closure of what they depend on (Depends and Pre-Depends, each
    alternative that is installed, for a virtual package every installed
    provider: which of them the build used cannot be known).  One
    "name (= version)" a package, sorted; one asked for by another
    architecture than its own is named name:arch."""
    form = "${db:Status-Status}\\t${Package}\\t${Architecture}\\t${Version}\\t${Essential}\\t" \
           "${Provides}\\t${Pre-Depends}, ${Depends}\\n"
    listing = query(["--show", "--showformat=" + form]).stdout.decode()
    installed, depends, essential, providers = {}, {}, [], {}
    for line in listing.splitlines():
        status, name, architecture, number, is_essential, provides, relations = line.split("\t")
        if status != "installed":
            continue
        installed.setdefault(name, []).append((architecture, number))
        depends[name, architecture] = relations
        if is_essential == "yes":
            essential.append(name)
        for virtual in provides.split(","):
            virtual = virtual.strip().split(" ")[0].split(":")[0]
            if virtual:
                providers.setdefault(virtual, []).append(name)

    def alternatives(relations):
        """Each package an alternative of RELATIONS names, with its
        architecture qualifier, if any."""
        for relation in relations.split(","):
            for alternative in relation.split("|"):
                name = alternative.strip().split(" ")[0].split("(")[0]
                if name:
                    yield name

    names = [seed.split(":")[0] for seed in seeds]
    missing = [name for name in names if name not in installed]
    if missing:
        raise Unknown("the build used packages that are not installed: %s" % ", ".join(missing))
    if not names:
        raise Unknown("no package was named as used by the build")
    queue, seen, used = essential + vendor_hook("builtin-build-depends") + names, set(), set()
    while queue:
        asked = queue.pop(0)
        if asked in seen:
            continue
        seen.add(asked)
        name, _, qualifier = asked.partition(":")
        required = qualifier if qualifier not in ("", "all", "any", "native") else None
        found = [(architecture, number) for architecture, number in installed.get(name, [])
                 if required is None or architecture == required]
        if found:
            architecture, number = found[0]
            used.add("%s (= %s)" % (name if required is None else "%s:%s" % (name, architecture), number))
            for dependency in alternatives(depends[name, architecture]):
                # What a package of a required architecture depends on is of
                # that architecture too, where one of it is installed.
                if required is not None and ":" not in dependency and any(
                        other == architecture for other, _ in installed.get(dependency, [])):
                    dependency += ":" + architecture
                queue.append(dependency)
        else:
            queue += providers.get(name, [])
    return sorted(used)


def main(arguments):
    try:
        if arguments[:1] == ["tool-packages"] and len(arguments) > 1:
            lines = ["\t".join(package) for package in tool_packages(arguments[1:])]
        elif arguments[:1] == ["build-depends"] and len(arguments) > 1:
            lines = [" " + ",\n ".join(build_depends(arguments[1:]))]
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    except Unknown as error:
        print("dpkg_facts.py: %s" % error, file=sys.stderr)
        return 1
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
