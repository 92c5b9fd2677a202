#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The release's records read by tools independent of the ones that wrote
# them, and against the standards they follow: the SBOM against the fields
# BSI TR-03183-2 requires of it and the release's own rules for it
# (CycloneDX's own library checks it against the schema, and the package
# URLs and licence expressions parse: the sbom test); the .buildinfo with
# python-debian's reader, for every field deb-buildinfo(5) requires, its
# checksums against the files, and its architectures against the packages
# built.
#
#   check-release-records.py PACKAGES

import hashlib
import json
import pathlib
import re
import sys
from urllib.parse import quote

from debian.deb822 import BuildInfo

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "packaging"))
import release  # noqa: E402

packages = pathlib.Path(sys.argv[1])
problems = []

(sbom_file,) = packages.glob("*.cdx.json")
(manifest_file,) = packages.glob("*.manifest.json")
manifest = release.read_manifest(manifest_file)

# The fields BSI TR-03183-2 v2.1.0 requires (its 5.2.1 for the SBOM, 5.2.2
# for each component, 5.2.3 and 5.2.4 where the value exists), as BSI's
# CycloneDX property taxonomy names them, and who must have them: "sbom",
# "every" component (metadata.component and every one of components,
# nested ones too; the tools in metadata describe the SBOM's making, not
# the product), "own", the components this project makes, whose source
# the release holds, or "debian", those of Debian's packages.
def prop(component, name):
    return [p["value"] for p in component.get("properties", []) if p["name"] == name]


def once(name, values):
    return lambda c: len(prop(c, name)) == 1 and prop(c, name)[0] in values


# Where Debian's snapshot archive lists each package's files, by
# architecture and hash: its machine-readable interface.
SNAPSHOT = "https://snapshot.debian.org/mr"
sbom = json.loads(sbom_file.read_text())
dependency_refs = {d["ref"] for d in sbom.get("dependencies", [])}
complete_refs = {ref for c in sbom.get("compositions", []) if c.get("aggregate") == "complete"
                 for ref in c.get("dependencies", [])}
BSI_FIELDS = [
    ("sbom", "5.2.1 creator of the SBOM, by email or URL",
     lambda b: any(c.get("email") or c.get("url") for c in
                   b["metadata"].get("authors", []) + b["metadata"].get("manufacturer", {}).get("contact", []))),
    ("sbom", "5.2.1 timestamp", lambda b: bool(b["metadata"].get("timestamp"))),
    ("sbom", "5.2.3 SBOM-URI (serialNumber)", lambda b: str(b.get("serialNumber", "")).startswith("urn:uuid:")),
    ("every", "5.2.2 creator of the component, by email or URL",
     lambda c: bool(c["manufacturer"].get("url"))
     or any(x.get("email") or x.get("url") for x in c["manufacturer"].get("contact", []))),
    ("every", "5.2.2 name", lambda c: bool(c.get("name"))),
    ("every", "5.2.2 version", lambda c: bool(c.get("version"))),
    ("every", "5.2.2 filename (bsi:component:filename, once)",
     lambda c: len(prop(c, "bsi:component:filename")) == 1 and "/" not in prop(c, "bsi:component:filename")[0]),
    ("every", "5.2.2 dependencies, in a composition that says they are complete",
     lambda c: c["bom-ref"] in dependency_refs and c["bom-ref"] in complete_refs),
    ("every", "5.2.2 distribution licence (concluded)",
     lambda c: any(x.get("acknowledgement", x.get("license", {}).get("acknowledgement")) == "concluded"
                   for x in c.get("licenses", []))),
    ("every", "5.2.2 SHA-512 of the deployable file",
     lambda c: any(h["alg"] == "SHA-512" and len(h["content"]) == 128 for h in c.get("hashes", []))),
    ("every", "5.2.2 executable property (once)", once("bsi:component:executable", ("executable", "non-executable"))),
    ("every", "5.2.2 archive property (once)", once("bsi:component:archive", ("archive", "no archive"))),
    ("every", "5.2.2 structured property (once)", once("bsi:component:structured", ("structured", "unstructured"))),
    ("every", "5.2.4 other identifier (purl)", lambda c: bool(c.get("purl"))),
    ("own", "5.2.3 source code URI (source-distribution)",
     lambda c: any(r["type"] == "source-distribution" and r.get("url") for r in c.get("externalReferences", []))),
    ("own", "5.2.3 URI of the deployable form (distribution), with its SHA-512",
     lambda c: any(r["type"] == "distribution" and r.get("url") and
                   any(h["alg"] == "SHA-512" and len(h["content"]) == 128 for h in r.get("hashes", []))
                   for r in c.get("externalReferences", []))),
    ("debian", "5.2.3 source code URI (source-distribution), absolute, at Debian's snapshot archive",
     lambda c: any(r["type"] == "source-distribution" and r["url"].startswith(SNAPSHOT + "/package/")
                   for r in c.get("externalReferences", []))),
    ("debian", "5.2.3 URI of the deployable form (distribution), absolute, at Debian's snapshot archive",
     lambda c: any(r["type"] == "distribution" and r["url"].startswith(
         SNAPSHOT + "/binary/%s/%s/" % (quote(c["name"], safe=""), quote(c["version"], safe="")))
         for r in c.get("externalReferences", []))),
    ("every", "6.1 licence ids: SPDX's, or LicenseRef-scancode-... or LicenseRef-<inventorying entity>-...",
     lambda c: all(ref.startswith(("LicenseRef-scancode-", "LicenseRef-ten-program-"))
                   for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", json.dumps(c.get("licenses", []))))),
    # A static library is an ar archive, whatever holds it.
    ("every", "archive property of a static library",
     lambda c: not prop(c, "bsi:component:filename")[0].endswith(".a") or prop(c, "bsi:component:archive") == ["archive"]),
]


def nested(components):
    return [x for c in components for x in [c] + nested(c.get("components", []))]


every = [sbom["metadata"]["component"]] + nested(sbom["components"])
tools = sbom["metadata"].get("tools", {}).get("components", [])
by_ref = {c.get("bom-ref"): c for c in every}
linked_files = {c["bom-ref"] for c in every if c.get("type") == "library"}
depends_on = {d["ref"]: d.get("dependsOn", []) for d in sbom.get("dependencies", [])}
WHO = {
    "sbom": [sbom], "every": every, "own": [c for c in every if not c.get("purl", "").startswith("pkg:deb/")],
    "debian": [c for c in every if c.get("purl", "").startswith("pkg:deb/")],
    "tool": tools, "listed": every + tools,
    # Every package of the release but the -dbgsym, as the manifest names
    # them, whether or not the SBOM has a component for it.
    "package": [by_ref.get("file:" + e["name"], {"bom-ref": "file:" + e["name"]}) for e in manifest["files"]
                if e["kind"] in release.PACKAGE_KINDS and e["kind"] != "dbgsym"],
    "program": [c for c in nested(sbom["components"]) if c.get("type") == "application"],
    "zip program": [x for c in sbom["components"] if c["bom-ref"].endswith(".zip") for x in c.get("components", [])],
}
unsigned_sums = {e["member"]: e["sha256"] for e in manifest["files"] if e["kind"] == "program"}
# The release's own rules, beyond what BSI requires, and who must keep
# them as above: "tool", the tools in metadata; "listed", every component
# and every tool; "package", each package; "program", each program a
# package holds; "zip program", each program a ZIP holds.
OWN_RULES = [
    ("tool", "a dependencies entry", lambda c: c["bom-ref"] in dependency_refs),
    ("own", "a SHA-256", lambda c: any(h["alg"] == "SHA-256" and len(h["content"]) == 64 for h in c["hashes"])),
    # A "+" is encoded, as the Package URL standard's own cases encode it.
    ("listed", "a package URL without a raw \"+\"", lambda c: "+" not in c.get("purl", "").split("?")[0]),
    ("package", "a program it holds", lambda c: any(x["type"] == "application" for x in c["components"])),
    ("program", "a file it is linked from, among its dependencies",
     lambda c: any(ref in linked_files for ref in depends_on[c["bom-ref"]])),
    ("zip program", "the manifest's checksum of it unsigned (ten-program:unsigned-sha256, once)",
     lambda c: prop(c, "ten-program:unsigned-sha256") == [unsigned_sums[c["name"]]]),
]
for source, table in (("BSI TR-03183-2 ", BSI_FIELDS), ("", OWN_RULES)):
    for who, field, holds in table:
        for component in WHO[who]:
            try:
                good = holds(component)
            except (KeyError, IndexError, TypeError, AttributeError):
                good = False
            if not good:
                problems.append(f"{sbom_file.name}: {source}{field}: "
                                f"{'the SBOM' if who == 'sbom' else component.get('bom-ref')} has it not")

(buildinfo_file,) = packages.glob("*.buildinfo")
with buildinfo_file.open() as text:
    buildinfo = BuildInfo(text)
required = ["Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5", "Checksums-Sha1",
            "Checksums-Sha256", "Build-Architecture", "Installed-Build-Depends"]
for field in required:
    value = buildinfo.get(field)
    if not value or (isinstance(value, str) and not value.strip()):
        problems.append(f"{buildinfo_file.name}: no {field}, which deb-buildinfo(5) requires")
if buildinfo.get("Format") != "1.0":
    problems.append(f"{buildinfo_file.name}: Format {buildinfo.get('Format')!r}, not 1.0")
if not buildinfo.relations["installed-build-depends"]:
    problems.append(f"{buildinfo_file.name}: Installed-Build-Depends names no package python-debian can read")
if "SOURCE_DATE_EPOCH" not in dict(buildinfo.get_environment()):
    problems.append(f"{buildinfo_file.name}: its Environment has no SOURCE_DATE_EPOCH")

built = {entry["architecture"] for entry in manifest["files"] if entry["kind"] in ("deb", "dbgsym")}
if buildinfo["Architecture"].split() != sorted(built):
    problems.append(f"{buildinfo_file.name}: Architecture {buildinfo['Architecture']!r}, not the "
                    f"architectures built, {' '.join(sorted(built))}")
listed = {entry["name"] for entry in manifest["files"] if entry["kind"] not in ("program", "buildinfo")}
listed.add(f"{manifest['name']}-{manifest['version']}.manifest.json")
for field, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256")):
    names = set()
    for entry in buildinfo.get(field, []):
        name, size = entry["name"], entry["size"]
        (digest,) = (value for key, value in entry.items() if key not in ("name", "size"))
        names.add(name)
        data = (packages / name).read_bytes()
        if hashlib.new(algorithm, data).hexdigest() != digest or len(data) != int(size):
            problems.append(f"{buildinfo_file.name}: {field} gives {name} as {digest} {size}, not what it is")
    if names != listed:
        problems.append(f"{buildinfo_file.name}: {field} lists {sorted(names)}, not the release's {sorted(listed)}")

if problems:
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
print(f"{sbom_file.name}: the {len(BSI_FIELDS)} fields of BSI "
      f"TR-03183-2 there for its {len(every)} components, and its {len(OWN_RULES)} own rules kept; "
      f"{buildinfo_file.name}: read by python-debian, every required field there, "
      f"{len(listed)} files with the right checksums")
