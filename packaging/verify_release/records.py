# SPDX-License-Identifier: MIT
"""The release's records, once SHA256SUMS and its signature vouch for
them: the manifest, read by release.py's own reader, names exactly the
files SHA256SUMS lists, each as what its name and content make it; the
.buildinfo and the SBOM give each file's checksums as the file has them;
and the .buildinfo names a tree a rebuild can make, by a grammar that
root holds the plan to again.  A record is read strictly: a JSON object
with a name twice, a .buildinfo with a field twice, or one nested past
any release's depth fails, where a lenient reader would take one of two."""

import json
import re
import urllib.parse

import apt_repository
import release
from facts import Unknown
from verify_release.bounded_folder import read_copy
from verify_release.report import one_line, shown, summary, why

# The manifest, the SBOM and the .buildinfo of a release for many
# platforms; this one's SBOM, the largest, is under 100 KB.
RECORD_LIMIT = 8 << 20
# The manifest and the SBOM nest five deep; Python's parser needs no more
# stack than this allows.
JSON_DEPTH_LIMIT = 32
SHA256 = re.compile(r"[0-9a-f]{64}")
MAGIC = {"deb": b"!<arch>\ndebian-binary ", "dbgsym": b"!<arch>\ndebian-binary ", "zip": b"PK\x03\x04",
         "source": b"\x1f\x8b", "tar.gz": b"\x1f\x8b", "sbom": b"{", "buildinfo": b"Format: "}

# A rebuild takes from the .buildinfo the settings of
# cmake/shaping-settings.txt, and only those: each platform's option only
# as ON or OFF.
SHAPING_SETTINGS, PLATFORM_OPTION_START = release.shaping_rule()
PLATFORM_OPTION = re.compile(re.escape(PLATFORM_OPTION_START) + r"[A-Z0-9_]+")
# What a .buildinfo may give to make a tree of, which root holds the
# checker's plan to again.
PACKAGE_NAME, PACKAGE_VERSION = r"[a-z0-9][a-z0-9+.-]*(?::[a-z0-9]+)?", r"[A-Za-z0-9.+~:-]+"
PACKAGE = re.compile(r"(%s) \(= (%s)\),?" % (PACKAGE_NAME, PACKAGE_VERSION))
PLANNED_PACKAGE = re.compile("%s=%s" % (PACKAGE_NAME, PACKAGE_VERSION))
CODENAME, ARCHITECTURE = re.compile(r"[a-z]+"), re.compile(r"[a-z0-9]+")
FIELD = re.compile(r"[!-9;-~][!-9;-~]*")
SETTING = re.compile(r'^([A-Za-z0-9_]+)="((?:[^"\\]|\\["\\n])*)"$')


def is_record(name):
    return name.endswith(tuple(release.RECORD_SUFFIXES.values()))


def load_json(data):
    """DATA as JSON, nested no deeper than JSON_DEPTH_LIMIT, with no name
    twice in an object (which of two a reader takes differs)."""
    text = data.decode("utf-8")
    depth = 0
    for match in re.finditer(r'"(?:[^"\\]|\\.)*"|[\[\]{}]', text):
        token = match.group()
        if token in "[{":
            depth += 1
            if depth > JSON_DEPTH_LIMIT:
                raise Unknown("it nests deeper than the %d levels a record of a release has" % JSON_DEPTH_LIMIT)
        elif token in "]}":
            depth -= 1

    def unique(pairs):
        names = set()
        for name, _ in pairs:
            if name in names:
                raise Unknown("an object has %s twice" % shown(name))
            names.add(name)
        return dict(pairs)
    return json.loads(text, object_pairs_hook=unique)


def kind_of(name, release_name):
    """What a release's file is, by its name: the manifest's label counts
    for nothing."""
    if "/" in name:
        return "program"
    if name == release_name + ".tar.gz":
        return "source"
    if name.endswith(".deb"):
        return "dbgsym" if "-dbgsym_" in name else "deb"
    if name in apt_repository.INDEXES:
        return "apt-index"
    suffixes = [(".tar.gz", "tar.gz"), (".zip", "zip")] + [
        (suffix, kind) for kind, suffix in release.RECORD_SUFFIXES.items() if kind != "manifest"]
    for suffix, kind in suffixes:
        if name.endswith(suffix):
            return kind
    return None


def read_manifest(name, copies, listed, report):
    """The release's manifest, checked to be one by release.py's reader, to
    be its own name's and to name exactly the files SHA256SUMS lists, each
    as what its name and content make it, and each program in one of them
    with its checksum; None when it cannot be used."""
    try:
        manifest = load_json(read_copy(copies[name]))
        problems = release.manifest_problems(manifest, shown) or manifest_listing_problems(manifest, name, listed)
    except Unknown as failure:
        problems = [str(failure)]
    except ValueError as error:
        problems = ["it is not JSON: %s" % why(error)]
    if problems:
        report.fail(name, summary(problems))
        return None
    manifest["release"] = release.release_name(manifest)
    manifest["by_kind"] = files_by_kind(manifest, copies, report)
    return manifest


def manifest_listing_problems(manifest, name, listed):
    """What keeps the manifest NAME from naming exactly the files LISTED,
    each program in one of them, with its checksum."""
    if name != release.release_name(manifest) + release.RECORD_SUFFIXES["manifest"]:
        return ["it is the manifest of %s, not of its own name" % shown(release.release_name(manifest))]
    problems = []
    for entry in manifest["files"]:
        if entry["kind"] != "program" and entry["name"] not in listed:
            problems.append("it names %s, which SHA256SUMS does not list" % shown(entry["name"]))
        elif entry["kind"] == "program" and entry["in"] not in listed:
            problems.append("the program %s is in no file SHA256SUMS lists" % shown(entry["name"]))
        elif entry["kind"] == "program" and not SHA256.fullmatch(str(entry.get("sha256"))):
            problems.append("it gives the program %s no SHA-256" % shown(entry["name"]))
    named = set(release.release_files(manifest, name))
    return problems + ["it does not name %s, which SHA256SUMS lists" % shown(other)
                       for other in sorted(listed) if other not in named]


def files_by_kind(manifest, copies, report):
    """{kind: [entry]} of the manifest's files whose name and content make
    them the kind it says; each other one fails."""
    by_kind = {}
    for entry in manifest["files"]:
        kind = kind_of(entry["name"], manifest["release"])
        if kind != entry["kind"]:
            report.fail(entry["name"], "the manifest calls it %s; its name makes it %s"
                        % (shown(entry["kind"]), kind or "no file of a release"))
        elif entry["name"] in copies and kind in MAGIC \
                and read_copy(copies[entry["name"]], len(MAGIC[kind])) != MAGIC[kind]:
            report.fail(entry["name"], "its name makes it %s, and its content is not that of one" % kind)
        else:
            by_kind.setdefault(kind, []).append(entry)
    return by_kind


def check_claims(owner, reader, copies, digests, listed, report):
    """OWNER's verdict from what READER finds in its copy, [(name, what it
    says, what the file gives)]: it fails on a name of no listed file, and
    on any claim the file does not bear out."""
    claims = reader(read_copy(copies[owner]))
    problems = []
    for name, said, actual in claims:
        if name not in listed:
            problems.append("it names %s, which SHA256SUMS does not list" % shown(name))
        elif name in digests and said != actual(digests[name]):
            problems.append("it gives %s as %s; the file is %s" % (shown(name), said, actual(digests[name])))
    if problems:
        report.fail(owner, summary(problems))
    elif report.passed(owner):
        report.set(owner, "ok", "agrees with the files (%d listed)" % len(claims))


def read_deb822(data):
    """DATA as one deb822 paragraph, {lower-case field name: value}: a
    field given twice, a second paragraph or a line that is no field
    fails, where a lenient reader (python-debian's too) would take one of
    two values, or pass over what it does not read."""
    fields = {}
    current = None
    ended = False
    for number, line in enumerate(data.decode("utf-8").split("\n"), 1):
        if not line.strip():
            ended = ended or current is not None
            continue
        if ended:
            raise Unknown("it holds more than one paragraph")
        if line[0] in " \t":
            if current is None:
                raise Unknown("line %d continues no field" % number)
            fields[current] += "\n" + line
            continue
        field, colon, value = line.partition(":")
        if not colon or not FIELD.fullmatch(field):
            raise Unknown("line %d is not a field: %s" % (number, one_line(line, 80)))
        current = field.lower()
        if current in fields:
            raise Unknown("it has the field %s twice" % shown(field))
        fields[current] = value.strip()
    return fields


def field_lines(paragraph, field):
    return [line.strip() for line in paragraph.get(field.lower(), "").splitlines() if line.strip()]


def read_buildinfo(data, plan, lists_debian_packages):
    """The .buildinfo's checksums, as claims; and what a rebuild takes from
    it, into PLAN: a .buildinfo that could not make the tree it describes
    fails here, before any tree is made."""
    try:
        paragraph = read_deb822(data)
    except (Unknown, UnicodeDecodeError) as error:
        raise Unknown("it cannot be read as a .buildinfo: %s" % why(error))
    missing = [field for field in release.buildinfo_required(lists_debian_packages)
               if not paragraph.get(field.lower())]
    if missing:
        raise Unknown("it lacks %s, which deb-buildinfo(5) requires" % ", ".join(missing))
    claims = buildinfo_checksums(paragraph)
    packages = buildinfo_packages(paragraph)
    settings = buildinfo_settings(paragraph)
    codename = paragraph.get(release.BUILDINFO_CODENAME.lower(), "")
    architecture = paragraph["build-architecture"]
    if not CODENAME.fullmatch(codename) or not ARCHITECTURE.fullmatch(architecture):
        raise Unknown("it names no Debian release (%s) or no architecture" % release.BUILDINFO_CODENAME)
    plan.update({"codename": codename, "architecture": architecture, "packages": packages,
                 "settings": ["-D%s=%s" % setting for setting in settings]})
    return claims


def buildinfo_checksums(paragraph):
    claims = []
    for line in field_lines(paragraph, "Checksums-Sha256"):
        parts = line.split(" ")
        if len(parts) != 3 or not SHA256.fullmatch(parts[0]) or not parts[1].isdigit():
            raise Unknown("a line of its Checksums-Sha256 is not \"checksum size name\": %s" % shown(line))
        claims.append((parts[2], "%s, %s bytes" % (parts[0], parts[1]),
                       lambda digest: "%s, %d bytes" % (digest[0], digest[2])))
    return claims


def buildinfo_packages(paragraph):
    """Installed-Build-Depends, as NAME=VERSION, as apt takes them."""
    packages = []
    for line in field_lines(paragraph, "Installed-Build-Depends"):
        match = PACKAGE.fullmatch(line)
        if not match:
            raise Unknown("a line of its Installed-Build-Depends is not \"name (= version)\": %s" % shown(line))
        packages.append("%s=%s" % match.groups())
    if not packages:
        raise Unknown("its Installed-Build-Depends lists no package")
    return packages


def buildinfo_settings(paragraph):
    """[(name, value)] of the settings that shape the bytes, and only
    those, each value quoted as deb-buildinfo(5) quotes one, a newline
    written \\n."""
    settings = []
    for line in field_lines(paragraph, release.BUILDINFO_SETTINGS):
        match = SETTING.match(line)
        if not match:
            raise Unknown("a line of its %s is not NAME=\"value\": %s" % (release.BUILDINFO_SETTINGS, shown(line)))
        settings.append((match.group(1), re.sub(r'\\(["\\n])', lambda m: "\n" if m.group(1) == "n" else m.group(1),
                                                match.group(2))))
    strange = [setting for setting, value in settings if setting not in SHAPING_SETTINGS
               and not (PLATFORM_OPTION.fullmatch(setting) and value in ("ON", "OFF"))]
    if strange:
        raise Unknown("its %s name settings that shape no byte of a release: %s"
                      % (release.BUILDINFO_SETTINGS, ", ".join(shown(s) for s in strange)))
    return settings


def read_sbom(data):
    """The hashes the SBOM gives of each file, as its own component gives
    them and as every reference to a file of the release, where it is had
    or its source, does: as claims."""
    try:
        sbom = load_json(data)
        components = [c for c in sbom["components"] if c.get("type") == "file"]
        said = [(c["name"], c["hashes"]) for c in components] + referenced_hashes(sbom)
        claims = []
        for file_name, given in said:
            if not isinstance(file_name, str):
                raise TypeError("a file's name is not text")
            hashes = {h["alg"]: h["content"] for h in given}
            claims.append((file_name, "SHA-256 %s" % hashes.get("SHA-256"), lambda digest: "SHA-256 %s" % digest[0]))
            claims.append((file_name, "SHA-512 %s" % hashes.get("SHA-512"), lambda digest: "SHA-512 %s" % digest[1]))
    except (Unknown, ValueError, KeyError, TypeError, AttributeError) as error:
        raise Unknown("it cannot be read as the release's SBOM: %s" % why(error))
    if not components:
        raise Unknown("it names no file")
    return claims


def referenced_hashes(sbom):
    """[(file name, hashes)] of every reference with hashes, in every
    component: it claims them of a file of the release, by its name or at
    the publisher's address ending in it; one without, such as Debian's
    snapshot archive's, claims nothing."""
    said = []
    stack = [sbom["metadata"]["component"]] + list(sbom["components"])
    while stack:
        component = stack.pop()
        stack += component.get("components", [])
        said += [(urllib.parse.unquote(r["url"].rpartition("/")[2]) if "://" in r["url"] else r["url"],
                  r["hashes"]) for r in component.get("externalReferences", [])
                 if r["type"] in ("distribution", "source-distribution") and "hashes" in r]
    return said
