# SPDX-License-Identifier: MIT
"""The publisher's OpenPGP signatures: SHA256SUMS signed into SHA256SUMS.asc
(detached, ASCII-armoured), and a text clear-signed, as an apt repository's
Release into InRelease.

sqop signs, reading the key file itself and keeping the key in its own
memory: no copy of the key is made, no agent is started, so nothing is left
behind however the command ends, even killed; gpg only lists the key, to
name what is wrong with it.  The password stays in its file, which sqop
reads itself (--with-key-password).  A key that cannot be used, or that is
expired, revoked or one of several in its file, raises facts.Unknown with a
message that names it.  Each signature is checked as a user checks it:
gpgv, and the key's certificate alone.
"""

import os
import shutil
import subprocess
import tempfile
import time

from facts import Unknown

# sqop's exit codes for a key it cannot open (a password wanted or wrong)
# and for one that has no key able to sign now.
KEY_IS_PROTECTED = 67
KEY_CANNOT_SIGN = 79


def tools(found=None):
    """{sqop, gpg, gpgv}: FOUND's, as configure found them, else PATH's."""
    found = found or {}
    return {name: found.get(name) or shutil.which(name) for name in ("sqop", "gpg", "gpgv")}


def key_problem(key, gpg):
    """(why KEY cannot sign, or None; its fingerprint, or None).  As gpg
    lists the file in its machine-readable form (--with-colons), in a home
    of its own: --show-keys imports nothing, not even into that home, and
    with --no-autostart no agent starts.  The home's path is short, as gpg
    wants it for an agent's socket, or it fails for want of one."""
    try:
        home = tempfile.mkdtemp(prefix="ten-program-gpg.", dir="/tmp")
    except OSError:
        return "no home for gpg can be made in /tmp", None
    try:
        listing = subprocess.run(
            [gpg, "--homedir", home, "--no-autostart", "--batch", "--no-tty", "--with-colons", "--show-keys", "--", key],
            env=dict(os.environ, LC_ALL="C"), capture_output=True, text=True, errors="replace")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    # Each primary key: whether it is secret, its validity, its expiry and,
    # on the line after, its fingerprint.
    secrets, certificates, pending = [], 0, None
    for line in listing.stdout.splitlines():
        fields = line.split(":")
        if fields[0] == "sec":
            pending = (fields[1], fields[6] if len(fields) > 6 else "")
        elif fields[0] == "pub":
            certificates += 1
        elif pending and fields[0] == "fpr" and len(fields) > 9 and fields[9]:
            secrets.append((fields[9], *pending))
            pending = None
    # sqop signs with the first armoured block of a file only.
    with open(key, "rb") as source:
        blocks = sum(line.startswith(b"-----BEGIN PGP PRIVATE KEY BLOCK-----") for line in source)
    if listing.returncode != 0 or not (secrets or certificates):
        return f"gpg cannot read it as an OpenPGP key: {listing.stderr.strip()}", None
    if blocks > 1 or len(secrets) > 1:
        named = ", ".join(fingerprint for fingerprint, _, _ in secrets)
        return (f"it holds more than one secret key ({named}), and the one to sign with is not clear: "
                "export that one alone"), None
    if not secrets:
        return "it holds no secret key, only a certificate", None
    fingerprint, state, expiry = secrets[0]
    if state == "r":
        return f"the key {fingerprint} is revoked", fingerprint
    if state == "e":
        expired = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(int(expiry))) if expiry.isdigit() else expiry
        return f"the key {fingerprint} expired on {expired}", fingerprint
    if state in ("i", "d", "n"):
        return f"the key {fingerprint} cannot be used (gpg marks it invalid or disabled)", fingerprint
    return None, fingerprint


def sign_problem(status, output, fingerprint, password_file):
    """Why sqop, ending with STATUS and OUTPUT, made no signature."""
    if status == KEY_IS_PROTECTED:
        if password_file:
            return (f"the password in {password_file} does not open the key {fingerprint} (if it is the key's "
                    "password: Sequoia, which signs, cannot open some keys that gpg 2.4 exports with a password; "
                    "make the key with sq, or export it from gpg without one, into a file only you can read)")
        return f"the key {fingerprint} needs a password, and no TEN_PROGRAM_OPENPGP_PASSWORD_FILE is set"
    if status == KEY_CANNOT_SIGN:
        return f"the key {fingerprint} cannot make signatures (it has no signing key that is valid now)"
    if "Invalid data type" in output:
        return (f"sqop could not read the key {fingerprint} ({status}: Invalid data type); if gpg made it, its "
                "Ed25519 secret may begin with a zero byte, which gpg writes shorter and the Sequoia of Debian 13 "
                "cannot read (a few of its keys in a thousand): make a signing key with sq, or another with gpg")
    return f"sqop could not sign with the key {fingerprint} ({status}):\n{output}"


def sign(key, password_file, source, target, sqop_command, found_tools=None):
    """Signs SOURCE into TARGET with KEY by `sqop SQOP_COMMAND...`, and
    checks TARGET with gpgv; on any failure TARGET is removed and
    facts.Unknown says why."""
    found = tools(found_tools)
    name = os.path.basename(source)
    missing = [tool for tool, path in found.items() if not path]
    if missing:
        raise Unknown(f"Cannot sign {name} with {key}: sqop, gpg and gpgv are needed "
                      f"({', '.join(missing)} not found; tools/install-deps.sh installs them)")
    for path in (key, password_file):
        if path and not (os.path.isfile(path) and os.access(path, os.R_OK)):
            raise Unknown(f"Cannot sign {name} with {key}: \"{path}\" is missing or unreadable")
    problem, fingerprint = key_problem(key, found["gpg"])
    if not problem:
        problem = sign_and_check(key, password_file, source, target, sqop_command, found, fingerprint)
    if problem:
        try:
            os.remove(target)
        except FileNotFoundError:
            pass
        raise Unknown(f"Cannot sign {name} with {key}: {problem}")
    return fingerprint


def sign_and_check(key, password_file, source, target, sqop_command, found, fingerprint):
    """Why SOURCE could not be signed into TARGET, or None once gpgv has
    accepted it."""
    # Absolute, a path is never read as one of sqop's @ENV: or @FD: forms.
    password = [f"--with-key-password={os.path.abspath(password_file)}"] if password_file else []
    with open(source, "rb") as text, open(target, "wb") as signature:
        signed = subprocess.run([found["sqop"], *sqop_command, *password, "--", key],
                                stdin=text, stdout=signature, stderr=subprocess.PIPE)
    output = signed.stderr.decode(errors="replace")
    if signed.returncode != 0:
        return sign_problem(signed.returncode, output, fingerprint, password_file)
    with tempfile.TemporaryDirectory(prefix="ten-program-openpgp.") as scratch:
        certificate = os.path.join(scratch, "certificate.gpg")
        with open(key, "rb") as secret, open(certificate, "wb") as public:
            extracted = subprocess.run([found["sqop"], "extract-cert", "--no-armor"],
                                       stdin=secret, stdout=public, stderr=subprocess.PIPE)
        if extracted.returncode != 0:
            return f"sqop cannot extract the certificate of the key {fingerprint}:\n{extracted.stderr.decode()}"
        detached = sqop_command[0] == "sign"
        carried = os.path.join(scratch, "signed-text")
        command = [found["gpgv"], "--keyring", certificate]
        command += [target, source] if detached else ["--output", carried, target]
        checked = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=dict(os.environ, LC_ALL="C"))
        if checked.returncode != 0:
            return (f"gpgv does not accept the signature made with the key {fingerprint}:\n"
                    f"{checked.stdout.decode(errors='replace')}")
        # A clear-signed text is read from the signature's own copy: that
        # copy must be the text, or a reader trusts other bytes than these.
        if not detached and not same_text(carried, source):
            return f"the text that {os.path.basename(target)} carries is not {os.path.basename(source)}"
    return None


def same_text(carried, source):
    """Whether the text gpgv gives back from a clear-signed file is
    SOURCE's.  gpgv ends each line it gives with a line end; the signed
    text is SOURCE without its last line end (as Debian 12's sqop signs)
    or SOURCE whole (Debian 13's, which writes an empty line before the
    signature)."""
    with open(carried, "rb") as got, open(source, "rb") as wanted:
        got, wanted = got.read(), wanted.read()
    return got in (wanted, wanted + b"\n")


def sign_detached(key, password_file, source, target, found_tools=None):
    """SOURCE signed into TARGET, a detached ASCII-armoured signature (as
    SHA256SUMS into SHA256SUMS.asc); returns the key's fingerprint."""
    return sign(key, password_file, source, target, ["sign"], found_tools)


def sign_clear(key, password_file, source, target, found_tools=None):
    """SOURCE clear-signed into TARGET (as Release into InRelease), which
    gpgv verifies by itself; returns the key's fingerprint."""
    return sign(key, password_file, source, target, ["inline-sign", "--as=clearsigned"], found_tools)
