# SPDX-License-Identifier: MIT
"""The signature of SHA256SUMS, by one policy, whose verdict is sqv's: the
certificate file holds exactly one public certificate, never a secret key;
the signature file is at most SIGNATURE_LIMIT bytes and holds exactly one
signature, of binary data; sqv, given that one packet, checks the rest by
its own policy (the signature itself, by the certificate's key or a
subkey, neither revoked nor expired when it signed, a hash strong enough
for a signature) and, by --not-after, that it is dated no later than
CLOCK_SKEW from now.  What is read of the packets here is only what sqv
does not hold a signature to: sqv takes a certificate out of a secret key,
takes a keyring of many certificates, verifies a text signature, and
passes a file of many signatures when one of them is good."""

import base64
import binascii
import os
import re
import shutil
import subprocess
import time

import release
from facts import Unknown
from verify_release.processes import run
from verify_release.report import PROBLEMS_SHOWN, one_line

# A detached signature packet is a few hundred bytes, even by a large RSA
# key; sqv's time grows with the square of the packets it is given.
SIGNATURE_LIMIT = 64 << 10
# A certificate with its subkeys and a few hundred certifications.
CERTIFICATE_LIMIT = 1 << 20
# A publisher's clock a few minutes fast, never a signature made for later.
CLOCK_SKEW = 300
# sqv checks one packet in milliseconds.
SQV_TIME_LIMIT = 60
# RFC 9580's packet tags and signature types.
SIGNATURE_TAG, SECRET_KEY_TAGS, PUBLIC_KEY_TAG = 2, (5, 7), 6
BINARY_SIGNATURE, TEXT_SIGNATURE = 0x00, 0x01


def dearmor(data, label):
    """The packets of DATA: binary OpenPGP as it is, or those of the ASCII-
    armoured blocks of LABEL ("SIGNATURE", "PUBLIC KEY BLOCK") it holds,
    with nothing else but empty lines."""
    if data[:1] and data[0] & 0x80:
        return data
    try:
        lines = [line.rstrip(" \t\r") for line in data.decode("ascii").split("\n")]
    except UnicodeDecodeError:
        raise Unknown("it is neither OpenPGP data nor ASCII armour")
    found, block = b"", None
    for line in lines:
        if block is None:
            other = re.match(r"-----BEGIN PGP ([A-Z ]+)-----$", line)
            if line == "-----BEGIN PGP %s-----" % label:
                block = []
            elif other:
                raise Unknown("it is a PGP %s, not a PGP %s" % (other.group(1), label))
            elif line:
                raise Unknown("it holds a line outside its armour")
        elif line == "-----END PGP %s-----" % label:
            found += armoured_block(block)
            block = None
        else:
            block.append(line)
    if block is not None or not found:
        raise Unknown("it holds no whole armoured PGP %s" % label)
    return found


def armoured_block(lines):
    """The bytes of the LINES between an armour's BEGIN and END lines."""
    if "" in lines:
        lines = lines[lines.index("") + 1:]
    elif any(":" in part for part in lines):
        raise Unknown("its armour headers are not ended by an empty line")
    if lines and lines[-1].startswith("="):
        lines = lines[:-1]
    try:
        return base64.b64decode("".join(lines), validate=True)
    except (binascii.Error, ValueError):
        raise Unknown("its armour is not base64")


def length_at(data, position):
    """The length of a packet at POSITION in RFC 9580's new format, and
    where what it measures starts; partial lengths, which no signature or
    certificate has, are refused."""
    first = data[position]
    if first < 192:
        return first, position + 1
    if first < 224:
        return ((first - 192) << 8) + data[position + 1] + 192, position + 2
    if first == 255:
        return int.from_bytes(data[position + 1:position + 5], "big"), position + 5
    raise Unknown("a packet has partial lengths, which no signature or certificate has")


def packets(data):
    """[(tag, body)] of the OpenPGP packets in DATA."""
    found, position = [], 0
    try:
        while position < len(data):
            header = data[position]
            if not header & 0x80:
                raise Unknown("it is not OpenPGP data")
            if header & 0x40:
                tag = header & 0x3F
                length, position = length_at(data, position + 1)
            else:
                tag = (header >> 2) & 0x0F
                if header & 3 == 3:
                    raise Unknown("a packet has no length")
                width = (1, 2, 4)[header & 3]
                length = int.from_bytes(data[position + 1:position + 1 + width], "big")
                position += 1 + width
            if position + length > len(data):
                raise Unknown("a packet is cut short")
            found.append((tag, data[position:position + length]))
            position += length
    except IndexError:
        raise Unknown("a packet is cut short")
    return found


def signature_packet(data, kind_wanted=BINARY_SIGNATURE):
    """DATA, the signature file, as its one packet, when that is a
    signature of binary data: a text signature fixes the text, not its
    bytes, and so passes SHA256SUMS with other line ends.  A clear-signed
    file's is a text signature (KIND_WANTED TEXT_SIGNATURE), which apt
    takes, as its text, no other."""
    binary = dearmor(data, "SIGNATURE")
    found = packets(binary)
    tags = [tag for tag, _ in found]
    if tags != [SIGNATURE_TAG]:
        raise Unknown("it holds %d packets (%s), not exactly one signature" % (
            len(tags), ", ".join("signature" if t == SIGNATURE_TAG else "of tag %d" % t
                                 for t in tags[:PROBLEMS_SHOWN])))
    body = found[0][1]
    # Version 4's type is its second byte; another version's, elsewhere.
    if len(body) < 2 or body[0] != 4:
        raise Unknown("it is a version %d signature; only version 4 ones are read" % (body[0] if body else 0))
    if body[1] != kind_wanted:
        raise Unknown("it is a signature of type 0x%02x, not of %s, whose bytes it would fix"
                      % (body[1], "binary data" if kind_wanted == BINARY_SIGNATURE else "a text"))
    return binary


def public_certificate(data):
    """DATA, the --key file, as binary OpenPGP, when it holds exactly one
    public certificate: sqv would take the certificate out of a secret key
    and verify by any of many."""
    secret = "it holds a secret key: give the publisher's public certificate, never a secret key"
    try:
        binary = dearmor(data, "PUBLIC KEY BLOCK")
    except Unknown as failure:
        raise Unknown(secret if "PRIVATE KEY" in str(failure) else failure)
    tags = [tag for tag, _ in packets(binary)]
    if any(tag in SECRET_KEY_TAGS for tag in tags):
        raise Unknown(secret)
    if tags.count(PUBLIC_KEY_TAG) != 1 or tags[0] != PUBLIC_KEY_TAG:
        raise Unknown("it holds %d certificates, not exactly one" % tags.count(PUBLIC_KEY_TAG))
    return binary


def verify_signature(certificate, signature, sums, kind_wanted=BINARY_SIGNATURE):
    """The fingerprint of the key that made SIGNATURE (bytes) of the file
    SUMS, by CERTIFICATE (bytes).  gpg and gpgv cannot be held to the
    policy (a second packet, a future date, SHA-1, a secret key or a second
    certificate pass with one or the other), so no verdict of theirs is
    taken."""
    now = int(time.time())
    try:
        keyring = public_certificate(certificate)
    except Unknown as failure:
        raise Unknown("the certificate given (--key): %s" % failure)
    packet = signature_packet(signature, kind_wanted)
    if not shutil.which("sqv"):
        raise Unknown("sqv is not installed, and it alone checks a signature as this policy needs "
                      "(install Debian's sqv package); gpg's and gpgv's verdicts are not taken")
    for name, data in (("certificate.pgp", keyring), ("signature.pgp", packet)):
        with open(name, "xb") as out:
            out.write(data)
    try:
        result = run(["sqv", "--not-after", release.utc(now + CLOCK_SKEW), "--keyring", "certificate.pgp",
                      "signature.pgp", sums], timeout=SQV_TIME_LIMIT)
    except subprocess.TimeoutExpired:
        raise Unknown("sqv did not end within %d seconds" % SQV_TIME_LIMIT)
    finally:
        # Made anew for each signature checked: SHA256SUMS's, InRelease's.
        for name in ("certificate.pgp", "signature.pgp"):
            os.remove(name)
    fingerprints = re.findall(r"\b[0-9A-F]{40,64}\b", result.stdout.decode("ascii", "replace"))
    if result.returncode != 0 or len(fingerprints) != 1:
        raise Unknown("sqv: " + one_line(result.stderr or result.stdout))
    return fingerprints[0]
