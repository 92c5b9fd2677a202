# SPDX-License-Identifier: MIT
"""The checks of a downloaded folder, in the order that lets nothing be
used before it is authenticated: SHA256SUMS.asc, by the publisher's
certificate; then SHA256SUMS; then each file it lists, by its checksum;
and only then what the files say of each other.  Without a certificate
no file's content is read.  Run in the work folder, as nobody when root
runs verify-release: what they find is a report, and, for a rebuild, a
plan that root holds to its grammar again."""

import apt_repository
import release
from facts import Unknown
from verify_release import apt_index, checksums, records, signature_policy, zip_members
from verify_release.bounded_folder import read_copy
from verify_release.checksums import CRLF, SIGNATURE, SUMS
from verify_release.report import Report


def checking(folder, certificate, rebuild):
    """(the report, as JSON; the plan of a rebuild, or None)."""
    report = Report()
    plan = check(folder, certificate, rebuild, report)
    return vars(report), plan


def check(folder, certificate, rebuild, report):
    """Fills REPORT, in the work folder; for a rebuild, what it needs,
    else None."""
    try:
        folder.copy(SUMS, SUMS, checksums.SUMS_LIMIT)
    except Unknown as failure:
        report.fail(SUMS, str(failure))
        return None
    sums = read_copy(SUMS)
    if certificate and not authenticated(folder, certificate, sums, report):
        return None
    if not certificate:
        report.notes.append("nothing is authenticated: without the publisher's certificate (--key) the "
                            "checksums below are only those a folder's own SHA256SUMS gives, and no "
                            "file's content is read")
    try:
        entries = checksums.parse_sums(sums)
    except Unknown as failure:
        report.fail(SUMS, str(failure))
        return None
    listed = checksums.listed_files(entries, folder, report)
    if not entries:
        return None
    copies, digests = checksums.copy_listed(listed, folder, report)
    if not certificate:
        if SIGNATURE in folder.names:
            report.set(SIGNATURE, "not checked", "no certificate was given (--key)")
        return None
    manifest, plan = check_records(listed, copies, digests, report)
    if manifest is not None and "apt-index" in manifest["by_kind"]:
        report.guarded(apt_repository.PACKAGES, apt_index.check, folder, certificate, listed, copies, report)
    if manifest is None or not rebuild:
        return None
    return rebuild_plan(manifest, copies, plan, report)


def authenticated(folder, certificate, sums, report):
    """Whether SHA256SUMS.asc is a good signature of SUMS by CERTIFICATE,
    by the policy; the verdict on it."""
    try:
        folder.copy(SIGNATURE, SIGNATURE, signature_policy.SIGNATURE_LIMIT)
    except Unknown as failure:
        report.fail(SIGNATURE, "%s, so SHA256SUMS cannot be authenticated, and nothing else is read" % failure)
        return False
    try:
        fingerprint = signature_policy.verify_signature(certificate, read_copy(SIGNATURE), SUMS)
    except Unknown as failure:
        report.fail(SIGNATURE, "not a good signature of SHA256SUMS by the certificate given (%s)%s; "
                    "nothing else is read" % (failure, "; SHA256SUMS has " + CRLF if b"\r\n" in sums else ""))
        return False
    report.set(SIGNATURE, "ok", "a good signature of SHA256SUMS by %s (sqv)" % fingerprint)
    return True


def check_records(listed, copies, digests, report):
    """(the manifest, or None when it cannot be used; what the .buildinfo
    gives a rebuild): the verdicts on the manifest, the programs in the
    ZIPs, the .buildinfo and the SBOM."""
    suffix = release.RECORD_SUFFIXES["manifest"]
    manifests = [name for name in listed if name.endswith(suffix)]
    if len(manifests) != 1:
        report.fail(SUMS, "it lists %d manifests (NAME-VERSION%s), not one, so what the files "
                    "say of each other cannot be checked" % (len(manifests), suffix))
        return None, None
    if manifests[0] not in copies:
        report.notes.append("the manifest was not checked, so what the files say of each other is not checked")
        return None, None
    manifest = report.guarded(manifests[0], records.read_manifest, manifests[0], copies, listed, report)
    if manifest is None:
        return None, None
    by_kind = manifest["by_kind"]
    for entry in by_kind.get("program", []):
        report.release_files.append(entry["name"])
        report.guarded(entry["name"], zip_members.check_program, entry, manifest, copies, report)
    plan = {}
    lists_debian_packages = "deb" in by_kind or "dbgsym" in by_kind
    readers = {"buildinfo": lambda data: records.read_buildinfo(data, plan, lists_debian_packages),
               "sbom": records.read_sbom}
    for kind, reader in readers.items():
        for name in [entry["name"] for entry in by_kind.get(kind, []) if entry["name"] in copies]:
            report.guarded(name, records.check_claims, name, reader, copies, digests, listed, report)
    return manifest, plan


def rebuild_plan(manifest, copies, plan, report):
    """PLAN, completed with what the sandbox's build is given, when a
    rebuild may begin: the manifest names one source archive and one
    .buildinfo, and every file listed was downloaded and has passed."""
    by_kind = manifest["by_kind"]
    for kind in ("source", "buildinfo"):
        if len(by_kind.get(kind, [])) != 1:
            report.notes.append("--rebuild: the manifest names %d %s files, not one"
                                % (len(by_kind.get(kind, [])), kind))
            return None
    if any(verdict != "ok" for name, (verdict, _) in report.verdicts.items()
           if name in report.release_files or name in (SUMS, SIGNATURE)):
        report.notes.append("--rebuild: not begun, since not every file listed was downloaded and checked")
        return None
    plan.update({"release": manifest["release"], "authenticode_signed": manifest["authenticode_signed"],
                 "source": copies[by_kind["source"][0]["name"]], "copies": copies})
    return plan
