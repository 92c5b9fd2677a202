# SPDX-License-Identifier: MIT
"""The release's apt repository: its indexes agree with the .debs they
name, as apt_repository.py, which writes them, reads them, on the copies
that SHA256SUMS authenticated; and InRelease, which SHA256SUMS cannot list
(it is signed after the records), is a good signature, by the publisher's
certificate, of the Release that SHA256SUMS lists, by the same policy as
SHA256SUMS.asc."""

import apt_repository
from facts import Unknown
from verify_release import signature_policy
from verify_release.bounded_folder import read_copy
from verify_release.records import RECORD_LIMIT
from verify_release.report import summary


def check(folder, certificate, listed, copies, report):
    problems = apt_repository.problems("files", ".", not_downloaded=set(listed) - set(copies) | {apt_repository.SIGNED},
                                       scratch=".")
    indexes = [name for name in apt_repository.INDEXES if name in copies]
    if problems:
        report.fail(indexes[0] if indexes else apt_repository.PACKAGES, summary(problems))
    signed, text = apt_repository.SIGNED, apt_repository.RELEASE
    if signed not in folder.names:
        report.notes.append("there is no InRelease, so the apt repository's signature is not checked")
        return
    if text not in copies:
        report.set(signed, "not checked", "Release, whose signature it is, was not downloaded and checked")
        return
    folder.copy(signed, signed, RECORD_LIMIT)
    parts = apt_repository.clear_signed_parts(read_copy(signed))
    if parts is None:
        report.fail(signed, "it is not a clear-signed text")
        return
    carried, signature = parts
    with open("inrelease-text", "xb") as out:
        out.write(carried)
    if not apt_repository.carries(read_copy(signed), read_copy(copies[text])):
        report.fail(signed, "the text it carries is not Release, which SHA256SUMS lists")
        return
    try:
        fingerprint = signature_policy.verify_signature(certificate, signature, "inrelease-text",
                                                        signature_policy.TEXT_SIGNATURE)
    except Unknown as failure:
        report.fail(signed, "not a good signature of Release by the certificate given (%s)" % failure)
        return
    report.set(signed, "ok", "a good signature of Release by %s (sqv)" % fingerprint)
