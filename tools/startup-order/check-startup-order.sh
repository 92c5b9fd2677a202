#!/bin/sh
# SPDX-License-Identifier: MIT
# Traces a run of the program and fails, naming the functions, when its
# start executes code outside the packed start-up section, or, naming the
# objects, when it touches zeroed data (.bss) outside the packed .bss: the
# committed order (cmake/startup-order/) has gone stale, and
# `cmake --build <build> --target ten-program-startup-order` writes it anew.
# Without valgrind, whose lackey tool sees what memory the run touches, the
# data is not checked, and the check says so.
#
#   check-startup-order.sh STARTUP-TRACE PROGRAM READELF [VALGRIND]
set -eu
# The tools' headings are read, in the language they are written in here.
LC_ALL=C
export LC_ALL

tracer=$1 program=$2 readelf=$3 valgrind=${4-}
symbols=$(mktemp)
trace=$(mktemp)
touched=$(mktemp)
trap 'rm -f "$symbols" "$trace" "$touched" "$trace.outside" "$trace.packed"' EXIT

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

if [ -z "$valgrind" ]; then
    echo "$program: the zeroed data its start touches is not checked: valgrind was not found"
    exit 0
fi
packed_data=$(span .bss.start_path)
if [ -z "$packed_data" ]; then
    echo "$program has no .bss.start_path section: its order places no zeroed data" >&2
    exit 1
fi
cold_data=$(span .bss)
if ! env -i "$valgrind" --tool=lackey --trace-mem=yes --log-file="$touched" "$program" >/dev/null; then
    echo "valgrind could not record what $program touches" >&2
    exit 1
fi
# What lackey saw of .bss, placed by the entry, its first instruction: the
# objects there, or the address where no symbol names one.
entry=$(od -An -tx8 -j24 -N8 "$program" | tr -d ' ')
outside=$(awk -v cold="$cold_data" -v entry="$entry" "$hex"'
    BEGIN { split(cold, field, " "); start = hex(field[1]); end = start + hex(field[2]) }
    FILENAME == ARGV[1] {
        if ($4 == "OBJECT") { count++; first[count] = hex($2); last[count] = hex($2) + $3; name[count] = $8 }
        next
    }
    $1 == "I" && base == "" { split($2, field, ","); base = hex(field[1]) - hex(entry) }
    $1 == "L" || $1 == "S" || $1 == "M" {
        split($2, field, ",")
        address = hex(field[1]) - base
        if (address < start || address >= end) next
        for (i = 1; i <= count; i++)
            if (address >= first[i] && address < last[i]) { print name[i]; next }
        printf "(data at %x)\n", address
    }' "$symbols" "$touched" | sort -u)
if [ -n "$outside" ]; then
    echo "$program touches zeroed data outside its packed .bss, in:" >&2
    echo "$outside" | sed 's/^/  /' >&2
    echo "Write the order again: cmake --build <build> --target ten-program-startup-order" >&2
    exit 1
fi
echo "$program: all the zeroed data its start touches lies in .bss.start_path ($packed_data)"
