#!/bin/sh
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

case $kind in
elf)
    headers=$("$tool" -W --file-header --program-headers --dynamic "$program")
    echo "$headers" | grep -Eq 'Type:[[:space:]]+DYN' ||
        lacks "position independence (PIE), so no address-space randomisation"
    echo "$headers" | grep -q 'GNU_RELRO' ||
        lacks "RELRO (a read-only relocated data segment)"
    echo "$headers" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        lacks "immediate binding (BIND_NOW), so RELRO is only partial"
    echo "$headers" | grep -Eq 'GNU_STACK.* RW ' ||
        lacks "a non-executable stack (GNU_STACK RW)"
    "$tool" -W --symbols "$program" | grep -q '__stack_chk_fail' ||
        lacks "the stack protector (__stack_chk_fail)"
    ;;
pe)
    headers=$("$tool" --private-headers --section-headers "$program")
    echo "$headers" | grep -q 'file format pei-x86-64' ||
        lacks "the x86-64 architecture"
    echo "$headers" | grep -Eq '^Magic[[:space:]]+020b' ||
        lacks "the PE32+ (64-bit) format"
    echo "$headers" | grep -Eq '^Subsystem[[:space:]]+00000003' ||
        lacks "the console subsystem (Windows CUI)"
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        echo "$headers" | grep -Eq "^[[:space:]]+$flag\$" || lacks "$flag"
    done
    echo "$headers" | grep -Eq '^[[:space:]]*[0-9]+ \.reloc ' ||
        lacks "a relocation table (.reloc), without which DYNAMIC_BASE has no effect"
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
