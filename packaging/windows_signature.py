# SPDX-License-Identifier: MIT
"""The Authenticode signature of the Windows program, made with
osslsigncode: with the publisher's certificate (the program's name and
version as its description, SHA-256, and a time stamp when a server is
set), or, for a rebuild of a signed release, the signature that release's
program carries, attached to the program built, which then signs to the
same bytes.  A certificate or signature that cannot be used stops the
package step: a release is never shipped unsigned when a signature was
asked for.  Each signed program is checked as a user checks it: its
signature removed gives back the program that was built and tested."""

import hashlib
import os
import re
import shutil
import subprocess
import zipfile

from facts import Unknown
from reproducible_archive import run


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def readable(path):
    return bool(path) and os.path.isfile(path) and os.access(path, os.R_OK)


def sign(unsigned, program, publisher, description, osslsigncode):
    """UNSIGNED signed into PROGRAM with the publisher's certificate."""
    certificate, password_file = publisher["signing_certificate"], publisher["signing_password_file"]

    def refuse(why):
        raise Unknown("Cannot sign %s with %s: %s" % (os.path.basename(program), certificate, why))

    # Their contents are the signing tool's to read; only whether it can is
    # asked here.
    if not readable(certificate):
        refuse("the file is missing or unreadable")
    if not readable(password_file):
        refuse('its password file "%s" (TEN_PROGRAM_SIGNING_PASSWORD_FILE) is missing or unreadable' % password_file)
    timestamp = ["-ts", publisher["signing_timestamp_url"]] if publisher["signing_timestamp_url"] else []
    done = subprocess.run([osslsigncode, "sign", "-pkcs12", certificate, "-readpass", password_file,
                           "-h", "sha256", "-n", description, *timestamp, "-in", unsigned, "-out", program],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, LC_ALL="C"))
    if done.returncode != 0:
        if os.path.exists(program):
            os.remove(program)
        output = done.stdout.decode(errors="replace").strip()
        # osslsigncode reads nothing from an empty password file, and says
        # only that; to the publisher it is a password that does not open
        # the certificate, like any other.
        if re.search(r"Wrong password|mac verify failure|Failed to read password from file", output):
            refuse("the password in %s does not open it" % password_file)
        if re.search(r"Failed to extract PKCS#12|Failed to parse PKCS#12", output):
            refuse("it is not a PKCS#12 (.p12 or .pfx) file that osslsigncode can read:\n%s" % output)
        refuse("osslsigncode failed (%d):\n%s" % (done.returncode, output))
    print("Signed %s with %s" % (os.path.basename(program), certificate))


def attach(unsigned, program, signature, osslsigncode):
    """UNSIGNED given the signature SIGNATURE (as osslsigncode
    extract-signature takes it from a signed program), in PROGRAM."""
    name = os.path.basename(program)
    # osslsigncode checks the chain as it attaches, and writes nothing
    # without a file of trusted authorities, which a bare system lacks.  It
    # is given none, so that it fails that check the same everywhere, yet
    # writes the program, which is judged below by what it holds: its
    # signature, and its bytes without it.
    subprocess.run([osslsigncode, "attach-signature", "-sigin", signature, "-CAfile", "/dev/null",
                    "-TSA-CAfile", "/dev/null", "-in", unsigned, "-out", program],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, LC_ALL="C"))
    if not os.path.exists(program):
        raise Unknown("osslsigncode could not attach the signature %s" % signature)
    # Beside the program, not the signature, whose folder may be read-only.
    attached = unsigned + ".attached-signature"
    run([osslsigncode, "extract-signature", "-in", program, "-out", attached])
    same = sha256(attached) == sha256(signature)
    os.remove(attached)
    if not same:
        raise Unknown("%s does not carry the signature %s" % (name, signature))
    print("%s carries the signature %s" % (name, signature))


def published_signature(signed_release, top, member, work, osslsigncode):
    """The signature of the program MEMBER that the signed release in the
    folder SIGNED_RELEASE carries: its TOP.signature, or taken from the
    program in its TOP.zip."""
    signature = os.path.join(signed_release, top + ".signature")
    if os.path.exists(signature):
        return signature
    published = os.path.join(signed_release, top + ".zip")
    if not os.path.exists(published):
        raise Unknown("TEN_PROGRAM_SIGNED_RELEASE: %s holds neither %s.zip nor %s.signature"
                      % (signed_release, top, top))
    program = os.path.join(work, "published", os.path.basename(member))
    os.makedirs(os.path.dirname(program), exist_ok=True)
    with zipfile.ZipFile(published) as archive, archive.open(member) as source, open(program, "wb") as out:
        out.write(source.read())
    signature = os.path.join(work, "published", top + ".signature")
    run([osslsigncode, "extract-signature", "-in", program, "-out", signature])
    return signature


def signed_program(unsigned, program, built, publisher, description, top, member, work, osslsigncode):
    """PROGRAM: UNSIGNED signed as the publisher asks, or a copy of it when
    nothing is to be signed.  Returns whether it is signed."""
    name = os.path.basename(program)
    if not publisher["signed_release"] and not publisher["signing_certificate"]:
        print("%s is not signed: no TEN_PROGRAM_SIGNING_CERTIFICATE is set" % name)
        shutil.copy(unsigned, program)
        return False
    if not osslsigncode:
        raise Unknown("osslsigncode, which signs %s, is not installed (tools/install-deps.sh installs it)" % name)
    if publisher["signed_release"]:
        signature = published_signature(publisher["signed_release"], top, member, work, osslsigncode)
        attach(unsigned, program, signature, osslsigncode)
    else:
        sign(unsigned, program, publisher, description, osslsigncode)
    removed = os.path.join(work, "signature-removed.exe")
    run([osslsigncode, "remove-signature", "-in", program, "-out", removed])
    if sha256(removed) != sha256(built):
        raise Unknown("%s, its signature removed, is not the program that was built and tested: %s, not %s"
                      % (name, sha256(removed), sha256(built)))
    return True
