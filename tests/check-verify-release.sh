#!/bin/sh
# SPDX-License-Identifier: MIT
# verify-release on copies of this build's release: it passes on the
# packages as made, with and without the publisher's certificate; and it
# fails, naming the file, on a .deb with one byte changed and on a
# signature checked with another publisher's certificate; a file left out
# of the folder is reported as not downloaded, which is no failure.
#
#   check-verify-release.sh VERIFY-RELEASE PACKAGES WORK-DIR GPG GPGCONF
set -eu

verify=$1 packages=$2 work=$3 gpg=$4 gpgconf=$5
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# A release signed with a throwaway key, and another publisher's certificate.
home=$(mktemp -d /tmp/ten-program-verify-gpg.XXXXXX)
trap '"$gpgconf" --homedir "$home" --kill all 2>/dev/null; rm -rf "$home"' EXIT
for who in publisher other; do
    "$gpg" --homedir "$home" --batch --no-tty --pinentry-mode loopback --passphrase '' \
        --quick-gen-key "ten-program test $who <$who@ten-program.invalid>" ed25519 sign 1d 2>/dev/null
    "$gpg" --homedir "$home" --batch --armor --export "$who@ten-program.invalid" >"$work/$who.asc"
done
release=$work/release
cp -R "$packages" "$release"
"$gpg" --homedir "$home" --batch --no-tty --local-user publisher@ten-program.invalid --armor \
    --detach-sign --output "$release/SHA256SUMS.asc" "$release/SHA256SUMS"

# run NAME EXPECTED-STATUS PATTERN ARGS...: verify-release ARGS exits with
# EXPECTED-STATUS and prints a line matching PATTERN.
run() {
    name=$1 expected=$2 pattern=$3
    shift 3
    status=0
    sh "$verify" "$@" >"$work/out" 2>&1 || status=$?
    if [ "$status" -ne "$expected" ] || ! grep -Eq -- "$pattern" "$work/out"; then
        fail "$name: exit $status (not $expected), or no line matching $pattern:"
        sed 's/^/    /' "$work/out" >&2
    else
        echo "$name: exit $status, $(grep -E -- "$pattern" "$work/out" | head -n 1)"
    fi
}

run "the release as made" 0 "^verify-release: everything checked is the same" "$release"
run "without a certificate" 0 "^note: the signature of SHA256SUMS was not checked" "$release"
run "with the publisher's certificate" 0 "^ok: SHA256SUMS.asc is a good signature" --key "$work/publisher.asc" "$release"
run "with another publisher's certificate" 1 "^FAILED: SHA256SUMS.asc: not a good signature" --key "$work/other.asc" "$release"

changed=$work/changed
cp -R "$release" "$changed"
deb=$(cd "$changed" && ls ./*_amd64.deb ./*_arm64.deb 2>/dev/null | head -n 1)
deb=${deb#./}
byte=$(dd if="$changed/$deb" bs=1 skip=3000 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$changed/$deb" bs=1 seek=3000 conv=notrunc 2>/dev/null
run "one changed byte" 1 "^FAILED: $deb: its SHA-256 is" "$changed"

absent=$work/absent
cp -R "$release" "$absent"
rm "$absent/ten-program-1.0.0-linux-x86_64.tar.gz"
run "a file not downloaded" 0 "^not downloaded: ten-program-1.0.0-linux-x86_64.tar.gz$" "$absent"

[ "$failures" -eq 0 ]
