#!/bin/sh
# SPDX-License-Identifier: MIT
# Reads the headers of the built programs and fails, naming each one, when
# a protection that users of the platform expect is missing.
#
#   check-hardening.sh elf PROGRAM READELF
#   check-hardening.sh pe PROGRAM.exe OBJDUMP
set -eu

kind=$1 program=$2 tool=$3
missing=0
lacks() {
    echo "$program lacks: $1" >&2
    missing=1
}
# require PATTERN WHAT: the headers read must match PATTERN, or WHAT is missing.
require() {
    echo "$headers" | grep -Eq -- "$1" || lacks "$2"
}

case $kind in
elf)
    headers=$("$tool" -W --file-header --program-headers --dynamic "$program")
    require 'Type:[[:space:]]+DYN' "position independence (PIE), so no address-space randomisation"
    require 'GNU_RELRO' "RELRO (a read-only relocated data segment)"
    require '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' "immediate binding (BIND_NOW), so RELRO is only partial"
    require 'GNU_STACK.* RW ' "a non-executable stack (GNU_STACK RW)"
    # Only code may be executable: no data section in a segment marked E.
    # Read first, so that a failure of the tool stops the check.
    segments=$("$tool" -W --program-headers "$program")
    for section in $(printf '%s\n' "$segments" | awk '
        /^ +[A-Z_]+ +0x/ { executable[segments++] = ($1 == "LOAD" && / [R ][W ]E /) }
        /^ +[0-9]+ / && executable[$1 + 0] { for (i = 2; i <= NF; i++) print $i }'); do
        case $section in
        .init | .plt | .plt.got | .plt.sec | .text | .text.* | __libc_freeres_fn | .fini) ;;
        *) lacks "code-only executable segments: $section is executable" ;;
        esac
    done
    headers=$("$tool" -W --symbols "$program")
    require '__stack_chk_fail' "the stack protector (__stack_chk_fail)"
    ;;
pe)
    headers=$("$tool" --private-headers --section-headers "$program")
    require 'file format pei-x86-64' "the x86-64 architecture"
    require '^Magic[[:space:]]+020b' "the PE32+ (64-bit) format"
    require '^Subsystem[[:space:]]+00000003' "the console subsystem (Windows CUI)"
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        require "^[[:space:]]+$flag\$" "$flag"
    done
    require '^[[:space:]]*[0-9]+ \.reloc ' "a relocation table (.reloc), without which DYNAMIC_BASE has no effect"
    for dll in $(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
        *) lacks "independence from DLLs that Windows does not ship: imports $dll" ;;
        esac
    done
    ;;
*)
    echo "usage: $0 elf|pe PROGRAM TOOL" >&2
    exit 2
    ;;
esac

[ "$missing" -eq 0 ] && echo "$program: all protections present"
exit "$missing"
