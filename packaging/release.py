#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The release, as the package step (make_release.py) makes it: one model
of it in memory, to which each packaging step adds the files it makes,
with their kinds, platforms and the programs they hold, and from which the
records are written; and the one reader of its manifest, which the package
step, verify-release and the tests share.

    release.py files MANIFEST
        the files of the release, one a line, the manifest first

A record is written only once every fact it holds is known: a fact that
cannot be had stops the step with a message, and no record is written
from half of them.
"""

import collections
import functools
import hashlib
import json
import os
import platform
import re
import sys
import time
import urllib.parse
import uuid

# No compiled copy is left beside the module: the source folder of a build
# from a source archive goes whole into the source archive it makes.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dpkg_facts  # noqa: E402
import linked_members  # noqa: E402
from facts import Unknown  # noqa: E402

NAME = "ten-program"
MANIFEST_FORMAT = 1
# The kinds of file the package step makes; those that are packages hold
# programs.
PACKAGE_KINDS = ("deb", "dbgsym", "tar.gz", "zip")
# The kinds of file that describe the others.  A step between the packages
# and the records (an apt repository's index) names its kinds here.
RECORD_KINDS = ("manifest", "sbom", "buildinfo")
# The indexes of a signed release's apt repository (apt_repository.py).
INDEX_KINDS = ("apt-index",)
BUILDINFO_SETTINGS = "X-Ten-Program-Build-Settings"
# The Debian release a rebuild's tree is made of, by its own name.
BUILDINFO_CODENAME = "X-Ten-Program-Build-Codename"
# The records a release describes itself by, each kind by how its name
# ends, and the list of every file with its checksum.
RECORD_SUFFIXES = {"manifest": ".manifest.json", "sbom": ".cdx.json", "buildinfo": ".buildinfo"}
SUMS = "SHA256SUMS"


def buildinfo_required(lists_debian_packages):
    """The fields deb-buildinfo(5) requires of a .buildinfo; Binary and
    Architecture only of one that lists Debian packages, which a release of
    the Windows program alone has none of."""
    return ("Format", "Source", "Version", "Checksums-Md5", "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture",
            "Installed-Build-Depends") + (("Binary", "Architecture") if lists_debian_packages else ())


@functools.lru_cache(maxsize=None)
def digests(path):
    """{md5, sha1, sha256, sha512, size} of PATH, read once however many
    records and packages name it."""
    with open(path, "rb") as source:
        data = source.read()
    found = {name: hashlib.new(name, data).hexdigest() for name in ("md5", "sha1", "sha256", "sha512")}
    found["size"] = len(data)
    return found


# A program as a package holds it at MEMBER, its bytes at PATH, and at
# UNSIGNED without its Authenticode signature (the same file when it has
# none).
Program = collections.namedtuple("Program", "member path unsigned")


class File:
    def __init__(self, folder, kind, name, platform_id=None, architecture=None, package=None):
        self.path = os.path.join(folder, name)
        self.kind, self.name, self.platform = kind, name, platform_id
        self.architecture, self.package = architecture, package
        self.programs = []


class Platform:
    """A build's facts, as its notices folder and shipped properties give
    them, where its plan (cmake/Packaging.cmake) names them."""

    def __init__(self, facts):
        self.linked_packages, self.linked_files, self.tool_packages = (
            linked_members.read_table(facts["notices"], name)
            for name in ("linked-packages", "linked-files", "tool-packages"))
        with open(facts["shipped_properties"], encoding="utf-8") as text:
            properties = dict(line.rstrip("\n").partition(": ")[::2] for line in text)
        self.startup_order = properties.get("startup-order")
        if not self.startup_order:
            raise Unknown("%s does not say whether the %s program's link applied a start-up order"
                          % (facts["shipped_properties"], facts["id"]))


def shaping_rule():
    """What cmake/shaping-settings.txt says shapes the bytes: (the names of
    the build's own settings, the start of each platform option's name)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "cmake", "shaping-settings.txt")
    with open(path, encoding="utf-8") as text:
        lines = [line.strip() for line in text if re.match(r"[A-Z]", line)]
    starts = [line[:-1] for line in lines if line.endswith("*")]
    if len(starts) != 1:
        raise Unknown("%s gives %d starts of a platform option's name, not one" % (path, len(starts)))
    return tuple(line for line in lines if not line.endswith("*")), starts[0]


def read_settings(path):
    """[(name, value)] of an initial-cache file that cmake/Settings.cmake
    wrote: each value in a bracket argument, which holds it as it is."""
    with open(path, encoding="utf-8") as text:
        script = text.read()
    found = re.findall(r'^set\(([A-Za-z0-9_]+) \[(=*)\[(.*?)\]\2\] CACHE [A-Z]+ "" FORCE\)$', script,
                       re.MULTILINE | re.DOTALL)
    if len(found) != script.count("\nset(") + script.startswith("set("):
        raise Unknown("%s holds a line that is not a setting as cmake/Settings.cmake writes one" % path)
    return [(name, value) for name, _, value in found]


def maintainer_problem(maintainer):
    """Why MAINTAINER, "Name <address>", cannot be a signed release's
    maintainer, or None.  A signed release names its maintainer as the
    supplier and author whom its users write to, so the address must be one
    that can receive mail: none under a name that RFC 2606 and RFC 6761
    reserve, where the placeholder lies."""
    match = re.search(r"<[^<>@ ]+@([^<> ]+)>$", maintainer)
    if not match:
        return 'is not "Name <address>"'
    reserved = re.search(r"(^|\.)((invalid|example|test|localhost)|example\.(com|net|org))$",
                         match.group(1).lower().rstrip("."))
    if reserved:
        return "its address is under %s, a name reserved so that no mail reaches it" % reserved.group(2)
    return None


class Release:
    def __init__(self, folder, version, source_date, publisher, shaping_settings, platforms):
        """The release of VERSION in FOLDER, dated SOURCE_DATE, of the
        programs of PLATFORMS ({id: its plan's facts}), published as
        PUBLISHER (the plan's publisher settings) says."""
        self.folder, self.version, self.source_date = folder, version, source_date
        self.commit, self.signed, self.build_architecture, self.release_tools = "", False, None, []
        self.release = "%s-%s" % (NAME, self.version)
        maintainer, release_url = publisher["maintainer"], publisher["release_url"]
        match = re.fullmatch(r"([^<>]*[^<> ]) *<([^<>@ ]+@[^<> ]+)>", maintainer)
        if not match:
            raise Unknown('TEN_PROGRAM_MAINTAINER is "%s", not "Name <address>": the SBOM names the '
                          "supplier by both" % maintainer)
        self.maintainer = {"name": match.group(1), "email": match.group(2)}
        address = r"https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%!$&'()*+,;=:@/-]*)?"
        if release_url and not re.fullmatch(address, release_url):
            raise Unknown('TEN_PROGRAM_RELEASE_URL is "%s", not the http or https address of a folder' % release_url)
        self.release_url = release_url.rstrip("/")
        self.settings = read_settings(shaping_settings)
        names, option_start = shaping_rule()
        given = [name for name, _ in self.settings]
        if set(names) - set(given) or [name for name in set(given) - set(names) if not name.startswith(option_start)]:
            raise Unknown("%s gives the settings %s, not those cmake/shaping-settings.txt names (%s, and options "
                          "that start with %s): configure read it otherwise than the records do"
                          % (shaping_settings, ", ".join(given), ", ".join(names), option_start))
        self.platforms = {platform_id: Platform(facts) for platform_id, facts in platforms.items()}
        self.files = []
        self.os_release = platform.freedesktop_os_release()

    def add(self, kind, name, platform_id=None, architecture=None, package=None):
        """The file NAME of the release folder, of KIND, as a packaging step
        made it; a package gets its programs appended."""
        if kind not in ("source",) + PACKAGE_KINDS + RECORD_KINDS + INDEX_KINDS:
            raise Unknown("%s is of the kind %s, which a release does not hold" % (name, kind))
        return self.add_file(File(self.folder, kind, name, platform_id, architecture, package))

    def located(self, name):
        """Where the release's file NAME is had: at the publisher's address,
        or, without one, by its name beside the SBOM."""
        return "%s/%s" % (self.release_url, urllib.parse.quote(name)) if self.release_url else name

    def add_file(self, file):
        self.files.append(file)
        return file

    def of_kind(self, *kinds):
        return [f for f in self.files if f.kind in kinds]

    def unsigned_programs(self):
        """The programs of each ZIP, by the name the checking instructions
        give each one unsigned, beside the unzipped program."""
        return [(file, program, re.sub(r"\.exe$", ".unsigned.exe", program.member))
                for file in self.of_kind("zip") for program in file.programs]

    def manifest(self):
        entries = []
        for file in self.files:
            entry = {"name": file.name, "kind": file.kind}
            entry.update((key, getattr(file, key)) for key in ("platform", "architecture", "package")
                         if getattr(file, key))
            if file.kind in PACKAGE_KINDS:
                entry["programs"] = []
                for program in file.programs:
                    held = {"path": program.member, "sha256": digests(program.path)["sha256"]}
                    if self.signed and file.kind == "zip":
                        held["unsigned_sha256"] = digests(program.unsigned)["sha256"]
                    entry["programs"].append(held)
            entries.append(entry)
            entries += [{"name": name, "kind": "program", "platform": file.platform,
                         "sha256": digests(program.unsigned)["sha256"], "in": file.name, "member": program.member}
                        for zip_file, program, name in self.unsigned_programs() if zip_file is file]
        return {"format": MANIFEST_FORMAT, "name": NAME, "version": self.version,
                "source_date_epoch": self.source_date, "authenticode_signed": self.signed, "files": entries}

    def sbom(self):
        codename = self.os_release.get("VERSION_CODENAME", "")
        contact = self.maintainer
        maintainer = {"name": contact["name"], "contact": [contact]}
        made_by = {"supplier": maintainer, "manufacturer": maintainer, "authors": [contact]}
        debian = {"name": "Debian", "url": ["https://www.debian.org"]}
        source = self.of_kind("source")
        if len(source) != 1:
            raise Unknown("the release holds %d source archives, not one, for the SBOM to refer to" % len(source))
        source = source[0]
        source_reference = [{"type": "source-distribution", "url": self.located(source.name),
                             "hashes": hashes(source.path)}]
        release_purl = purl("generic", None, NAME, self.version)
        components, dependencies, seen = [], [], set()

        # Each file a program is linked from, once, as the Debian package
        # that gave it names it.
        linked_refs, program_licences = {}, {}
        for platform_id, facts in self.platforms.items():
            refs, expressions = set(), ["MIT"]
            for name, arch, package_version, licence, copyright_file in facts.linked_packages:
                expressions.append(licence)
                package_url = purl("deb", "debian", name, package_version, arch=arch, distro=codename)
                try:
                    built_from = dpkg_facts.fields("%s:%s" % (name, arch), ["source:Package", "source:Version"])
                except Unknown as error:
                    raise Unknown("The source package of %s, which the SBOM names, is unknown: %s" % (name, error))
                for owner, path, file_licence in facts.linked_files:
                    if owner != name:
                        continue
                    ref = "%s#%s" % (package_url, os.path.basename(path))
                    refs.add(ref)
                    if ref in seen:
                        continue
                    seen.add(ref)
                    components.append({
                        "type": "library", "bom-ref": ref, "name": name, "version": package_version,
                        "purl": purl("deb", "debian", name, package_version, arch=arch, distro=codename,
                                     subpath=path.lstrip("/")),
                        "supplier": debian, "manufacturer": debian,
                        "licenses": [{"expression": file_licence, "acknowledgement": "concluded"}],
                        "hashes": hashes(path),
                        "externalReferences": snapshot_references(name, package_version, arch,
                                                                  built_from["source:Package"],
                                                                  built_from["source:Version"]),
                        "properties": bsi_properties(path) + [
                            {"name": "ten-program:path", "value": path},
                            {"name": "ten-program:copyright-file", "value": copyright_file},
                            {"name": "ten-program:package-licence", "value": licence}]})
                    dependencies.append({"ref": ref, "dependsOn": []})
            linked_refs[platform_id] = sorted(refs)
            program_licences[platform_id] = linked_members.licence_union(expressions)

        # Each file of the release, and within each package the program it
        # holds, as it holds it.
        programs, files = [], []
        for file in self.of_kind("source", *PACKAGE_KINDS + INDEX_KINDS):
            licence = [{"expression": program_licences[file.platform] if file.platform else "MIT",
                        "acknowledgement": "concluded"}]
            # Where the component is had: the file of the release.
            deployed = source_reference + [{"type": "distribution", "url": self.located(file.name),
                                            "hashes": hashes(file.path)}]
            component = dict({
                "type": "file", "bom-ref": "file:" + file.name, "name": file.name, "version": self.version,
                "purl": purl("generic", None, NAME, self.version, file_name=file.name),
                "licenses": licence, "hashes": hashes(file.path), "externalReferences": deployed,
                "properties": bsi_properties(file.path)}, **made_by)
            for program in file.programs:
                ref = "program:%s:%s" % (file.platform, file.name)
                programs.append(ref)
                properties = [{"name": "ten-program:startup-order",
                               "value": self.platforms[file.platform].startup_order}]
                if file.kind == "zip":
                    # The program as built, before it is signed: what a
                    # check compares the shipped one with, its
                    # Authenticode signature removed.
                    properties.append({"name": "ten-program:unsigned-sha256",
                                       "value": digests(program.unsigned)["sha256"]})
                component.setdefault("components", []).append(dict({
                    "type": "application", "bom-ref": ref, "name": program.member, "version": self.version,
                    "purl": "%s?platform=%s" % (release_purl, urllib.parse.quote(file.platform, safe="")),
                    "licenses": licence, "hashes": hashes(program.path), "externalReferences": deployed,
                    "properties": bsi_properties(program.path, program.member) + properties}, **made_by))
                dependencies.append({"ref": ref, "dependsOn": linked_refs[file.platform]})
            files.append(component)
            dependencies.append({"ref": "file:" + file.name, "dependsOn": []})
        components = files + components

        # The tools that made the bytes, each once.
        tool_components = []
        for name, arch, package_version in sorted(set(self.release_tools).union(
                *(facts.tool_packages for facts in self.platforms.values()))):
            package_url = purl("deb", "debian", name, package_version, arch=arch, distro=codename)
            tool_components.append({"type": "application", "bom-ref": "tool:" + package_url, "name": name,
                                    "version": package_version, "purl": package_url, "supplier": debian})
            dependencies.append({"ref": "tool:" + package_url, "dependsOn": []})
        dependencies.append({"ref": "release", "dependsOn": programs})

        primary = dict({
            "type": "application", "bom-ref": "release", "name": NAME, "version": self.version,
            "purl": release_purl,
            "licenses": [{"license": {"id": "MIT", "acknowledgement": "declared"}},
                         {"license": {"id": "MIT", "acknowledgement": "concluded"}}],
            "hashes": hashes(source.path),
            "externalReferences": source_reference + [dict(source_reference[0], type="distribution")],
            "properties": bsi_properties(source.path)}, **made_by)
        # The serial number is a name-based UUID in the URL namespace of
        # RFC 4122, derived from what it describes.
        described = json.dumps([primary, components, dependencies], sort_keys=True)
        return {
            "bomFormat": "CycloneDX", "specVersion": "1.6",
            "serialNumber": "urn:uuid:%s" % uuid.uuid5(uuid.NAMESPACE_URL, "%s %s" % (self.release, described)),
            "version": 1,
            "metadata": {"timestamp": utc(self.source_date), "authors": [contact], "manufacturer": maintainer,
                         "supplier": maintainer, "tools": {"components": tool_components},
                         "component": primary},
            "components": components,
            "dependencies": dependencies,
            # What each program is linked from is every file its link took
            # in, as the link map names them; a package of the release
            # depends on nothing, its program being linked statically; a
            # linked file is linked from nothing further.  The tools are
            # left out: what they depend on is not listed.
            "compositions": [{"aggregate": "complete", "dependencies": [
                d["ref"] for d in dependencies if not d["ref"].startswith("tool:")]}],
        }

    def buildinfo(self, listed):
        from debian import deb822
        used = [row[0] for row in self.release_tools]
        for facts in self.platforms.values():
            used += [row[0] for row in facts.linked_packages + facts.tool_packages]
        try:
            build_depends = dpkg_facts.build_depends(list(dict.fromkeys(used)))
            tainted_by = dpkg_facts.vendor_hook("build-tainted-by")
        except Unknown as error:
            raise Unknown("Cannot say what the build used and what tainted it, for Installed-Build-Depends and "
                       "Build-Tainted-By: %s" % error)
        build_os = self.os_release.get("PRETTY_NAME", "")
        if os.path.exists("/etc/debian_version"):
            with open("/etc/debian_version", encoding="utf-8") as text:
                build_os += ", /etc/debian_version " + text.readline().strip()
        origin = "Debian"
        if os.path.exists("/etc/dpkg/origins/default"):
            with open("/etc/dpkg/origins/default", encoding="utf-8") as text:
                origin = deb822.Deb822(text).get("Vendor", origin)

        debian_packages = self.of_kind("deb", "dbgsym")
        info = deb822.BuildInfo()
        info["Format"] = "1.0"
        info["Source"] = NAME
        if debian_packages:
            info["Binary"] = " ".join(sorted({f.package for f in debian_packages}))
            info["Architecture"] = " ".join(sorted({f.architecture for f in debian_packages}))
        info["Version"] = self.version
        for algorithm in ("md5", "sha1", "sha256"):
            info["Checksums-" + algorithm.capitalize()] = [
                {algorithm: digests(f.path)[algorithm], "size": str(digests(f.path)["size"]), "name": f.name}
                for f in listed if f.kind != "buildinfo"]
        info["Build-Origin"] = origin
        info["Build-Architecture"] = self.build_architecture
        # What of this machine may have changed the bytes, as dpkg says of
        # it: a rebuild elsewhere names its own.
        if tainted_by:
            info["Build-Tainted-By"] = "".join("\n " + taint for taint in tainted_by)
        info["Installed-Build-Depends"] = "\n " + ",\n ".join(build_depends)
        # The tools whose output the build reads run in the C locale, so
        # the builder's language shapes nothing and is not recorded.
        info["Environment"] = "\n SOURCE_DATE_EPOCH=%s" % quote_environment(str(self.source_date))
        info["X-Ten-Program-Build-OS"] = build_os
        info[BUILDINFO_CODENAME] = self.os_release.get("VERSION_CODENAME", "")
        info["X-Ten-Program-Commit"] = self.commit or "none: built from a source archive that names none"
        unsigned = "".join("\n %s  %s" % (digests(program.unsigned)["sha256"], name)
                           for _, program, name in self.unsigned_programs())
        if unsigned:
            info["X-Ten-Program-Unsigned-Programs-Sha256"] = unsigned
        info[BUILDINFO_SETTINGS] = "".join("\n %s=%s" % (name, quote_environment(value))
                                           for name, value in self.settings)
        for field in buildinfo_required(bool(debian_packages)) + ("Environment", BUILDINFO_CODENAME):
            if not info.get(field):
                raise Unknown("The .buildinfo's %s would be empty: no .buildinfo is written" % field)
        return info.dump()

    def write(self, build_architecture, release_tools):
        """The records, once every file they describe is made: the
        manifest, the SBOM, the .buildinfo of a build on BUILD_ARCHITECTURE
        (dpkg's name) and SHA256SUMS.  RELEASE_TOOLS are the package step's
        own tools that shaped the bytes, which a rebuild needs as much as
        the compiler."""
        self.build_architecture = build_architecture
        try:
            self.release_tools = dpkg_facts.tool_packages(list(release_tools))
        except Unknown as error:
            raise Unknown("The package of a tool that made the release, which a rebuild needs, is unknown: %s" % error)
        manifest = File(self.folder, "manifest", self.release + RECORD_SUFFIXES["manifest"])
        sbom = self.add("sbom", self.release + RECORD_SUFFIXES["sbom"])
        buildinfo = self.add("buildinfo", "%s_%s_%s%s" % (
            NAME, self.version, self.build_architecture, RECORD_SUFFIXES["buildinfo"]))
        missing = [f.name for f in self.files if f not in (sbom, buildinfo) and not os.path.isfile(f.path)]
        if missing:
            raise Unknown("The manifest would list %s, which the release does not hold" % ", ".join(missing))
        records = self.manifest(), self.sbom()
        for file, record in zip((manifest, sbom), records):
            write_new(file.path, json.dumps(record, indent=2, ensure_ascii=False) + "\n")
        # Every file of the folder: what the .buildinfo lists, all but
        # itself, and SHA256SUMS, which lists no other, so that sha256sum
        # tells a whole download from a part.  The unsigned programs are
        # in no download: the manifest, the SBOM and the .buildinfo give
        # their checksums.
        listed = sorted(self.files + [manifest], key=lambda f: f.name)
        write_new(buildinfo.path, self.buildinfo(listed))
        present = set(os.listdir(self.folder)) - {f.name for f in listed}
        if present:
            raise Unknown("The release holds files its manifest does not list: %s" % ", ".join(sorted(present)))
        sums = "".join("%s  %s\n" % (digests(f.path)["sha256"], f.name) for f in listed)
        write_new(os.path.join(self.folder, SUMS), sums)


def write_new(path, text):
    with open(path, "x", encoding="utf-8") as out:
        out.write(text)


def hashes(path):
    return [{"alg": "SHA-256", "content": digests(path)["sha256"]},
            {"alg": "SHA-512", "content": digests(path)["sha512"]}]


def utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def quote_environment(value):
    """As deb-buildinfo(5) quotes a value of Environment, and a newline
    written \\n, so that one setting is one line of its field."""
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def purl(kind, namespace, name, version, subpath=None, **qualifiers):
    """The package URL in the Package URL standard's form: qualifiers sorted
    by key, those without a value left out; a subpath's segments each
    encoded."""
    quoted = functools.partial(urllib.parse.quote, safe=":")
    text = "pkg:%s/%s%s" % (kind, quoted(namespace) + "/" if namespace else "", quoted(name))
    if version:
        text += "@" + quoted(version)
    given = sorted((key, value) for key, value in qualifiers.items() if value)
    if given:
        text += "?" + "&".join("%s=%s" % (key, urllib.parse.quote(value, safe=":/")) for key, value in given)
    if subpath:
        text += "#" + "/".join(urllib.parse.quote(part, safe="") for part in subpath.split("/")
                               if part not in ("", ".", ".."))
    return text


SNAPSHOT = "https://snapshot.debian.org/mr"


def snapshot_references(name, version, architecture, source, source_version):
    """Where Debian's snapshot archive, which keeps every package Debian
    has published, gives the package NAME of VERSION, as its machine-
    readable lists of files by architecture and hash, ARCHITECTURE's among
    them: the .deb, and the source package's files."""
    quoted = functools.partial(urllib.parse.quote, safe="")
    return [{"type": "distribution",
             "url": "%s/binary/%s/%s/binfiles?fileinfo=1" % (SNAPSHOT, quoted(name), quoted(version)),
             "comment": "the %s package %s %s, among the files listed" % (architecture, name, version)},
            {"type": "source-distribution",
             "url": "%s/package/%s/%s/srcfiles?fileinfo=1" % (SNAPSHOT, quoted(source), quoted(source_version))}]


def bsi_properties(path, name=None):
    """The BSI's properties of a file, by its content.  Every file a release
    names is structured: ELF, PE, ar, gzip, ZIP, JSON and deb822 each have a
    grammar a tool reads it by."""
    with open(path, "rb") as source:
        head = source.read(64)
    if head.startswith(b"\x7fELF"):
        # An executable or a shared object, by its e_type.
        executable = int.from_bytes(head[16:18], "little" if head[5] == 1 else "big") in (2, 3)
    else:
        executable = head.startswith(b"MZ")
    archive = head.startswith((b"!<arch>\n", b"\x1f\x8b", b"PK\x03\x04"))
    return [{"name": "bsi:component:filename", "value": os.path.basename(name or path)},
            {"name": "bsi:component:executable", "value": "executable" if executable else "non-executable"},
            {"name": "bsi:component:archive", "value": "archive" if archive else "no archive"},
            {"name": "bsi:component:structured", "value": "structured"}]


def read_manifest(path):
    """The manifest at PATH: {version, authenticode_signed,
    source_date_epoch, files}, each file a dict with its name, kind and
    what else it has."""
    with open(path, encoding="utf-8") as text:
        manifest = json.load(text)
    problems = manifest_problems(manifest)
    if problems:
        raise Unknown("%s: %s" % (path, "; ".join(problems)))
    return manifest


def manifest_problems(manifest, shown=repr):
    """What keeps MANIFEST from being a release's manifest, as a list, each
    value from it written by SHOWN."""
    if not isinstance(manifest, dict) or manifest.get("format") != MANIFEST_FORMAT:
        return ["it is not a manifest of format %d" % MANIFEST_FORMAT]
    files = manifest.get("files")
    if not isinstance(files, list) or not isinstance(manifest.get("authenticode_signed"), bool):
        return ["it has no list of files, or does not say whether its programs are signed"]
    release = release_name(manifest)
    if not re.fullmatch(r"[a-z0-9-]+-[0-9A-Za-z.+~-]+", release):
        return ["its name and version are not those of a release: %s" % shown(release)]
    problems, names = [], set()
    for entry in files:
        if not isinstance(entry, dict) or not isinstance(entry.get("name"), str) \
                or not isinstance(entry.get("kind"), str):
            problems.append("an entry has no name or no kind")
        elif entry["name"] in names:
            problems.append("it names %s twice" % shown(entry["name"]))
        else:
            names.add(entry["name"])
            if entry["kind"] == "program" and not all(isinstance(entry.get(key), str) for key in ("in", "member")):
                problems.append("it does not say which package and member hold the program %s" % shown(entry["name"]))
    return problems


def release_name(manifest):
    """NAME-VERSION, as the manifest's files are named from it."""
    return "%s-%s" % (manifest.get("name"), manifest.get("version"))


def release_files(manifest, manifest_name):
    return [manifest_name] + [e["name"] for e in manifest["files"] if e["kind"] != "program"]


def main(arguments):
    if len(arguments) != 2 or arguments[0] != "files":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        names = release_files(read_manifest(arguments[1]), os.path.basename(arguments[1]))
        sys.stdout.write("".join(name + "\n" for name in names))
    except (Unknown, OSError, ValueError) as error:
        print("release.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
