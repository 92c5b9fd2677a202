#!/bin/sh
# SPDX-License-Identifier: MIT
# Traces a run of the program and fails, naming the functions, when its
# start executes code outside the packed start-up section: the committed
# order (cmake/startup-order/) has gone stale, and
# `cmake --build <build> --target ten-program-startup-order` writes it anew.
#
#   check-startup-order.sh STARTUP-TRACE PROGRAM READELF
set -eu
# The tools' headings are read, in the language they are written in here.
LC_ALL=C
export LC_ALL

tracer=$1 program=$2 readelf=$3
symbols=$(mktemp)
trace=$(mktemp)
trap 'rm -f "$symbols" "$trace" "$trace.outside" "$trace.packed"' EXIT

# "address size" of a section.
span() {
    "$readelf" -S -W "$program" | sed 's/^ *\[ *[0-9]*\] *//' |
        awk -v name="$1" '$1 == name { print $3, $5 }'
}
packed=$(span .text.start_path)
if [ -z "$packed" ]; then
    echo "$program has no .text.start_path section: it was linked without the start-up order" >&2
    exit 1
fi

"$readelf" -s -W "$program" >"$symbols"
# A tracer that fails, or sees nothing run, would otherwise leave nothing
# outside the section, which reads as a pass.
if ! env -i "$tracer" "$program" >"$trace"; then
    echo "$tracer failed on $program" >&2
    exit 1
fi
if [ ! -s "$trace" ]; then
    echo "$tracer recorded no instruction of $program" >&2
    exit 1
fi
cold=$(span .text)
if [ -z "$cold" ]; then
    echo "$program has no .text section" >&2
    exit 1
fi
# The exit's _fini belongs in the packed section too; a .fini section of
# its own is one the order left behind.
fini=$(span .fini)
# The functions that hold an executed instruction in .text, the unpacked
# rest of the code, or in .fini; and how many executed instructions lie in
# the packed section, which is none only when the trace or the headers
# were misread.
hex=$(cat "$(dirname "$0")/hex.awk")
awk -v cold="$cold" -v fini="$fini" -v packed="$packed" -v packed_count="$trace.packed" "$hex"'
    BEGIN {
        split(cold, field, " "); start = hex(field[1]); end = start + hex(field[2])
        split(packed, field, " "); packed_start = hex(field[1]); packed_end = packed_start + hex(field[2])
        if (fini != "") { split(fini, field, " "); fini_start = hex(field[1]); fini_end = fini_start + hex(field[2]) }
    }
    FILENAME == ARGV[1] {
        if ($4 == "FUNC") { count++; first[count] = hex($2); last[count] = hex($2) + $3; name[count] = $8 }
        next
    }
    {
        address = hex($1)
        if (address >= packed_start && address < packed_end) in_packed++
        if (fini != "" && address >= fini_start && address < fini_end) { print "_fini (.fini)"; next }
        if (address < start || address >= end) next
        for (i = 1; i <= count; i++)
            if (address >= first[i] && address < last[i]) { print name[i]; next }
        printf "(an instruction at %x)\n", address
    }
    END { print in_packed + 0 >packed_count }' "$symbols" "$trace" >"$trace.outside"
outside=$(sort -u "$trace.outside")
if [ "$(cat "$trace.packed")" -eq 0 ]; then
    echo "none of the instructions $tracer recorded lies in .text.start_path ($packed)" >&2
    exit 1
fi

if [ -n "$outside" ]; then
    echo "$program runs code outside its packed start-up section, in:" >&2
    echo "$outside" | sed 's/^/  /' >&2
    echo "Write the order again: cmake --build <build> --target ten-program-startup-order" >&2
    exit 1
fi
echo "$program: every function its start runs lies in .text.start_path ($packed)"
