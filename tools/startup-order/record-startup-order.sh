#!/bin/sh
# SPDX-License-Identifier: MIT
# Records which input sections a run of the program executes, and which of
# its zeroed data (.bss) it touches, and writes the GNU ld script that
# places each together, so that start-up touches few pages of code and
# data.  It needs a build of the program linked without that script, that
# build's link map, the tracer startup-trace, the line that names the
# toolchain, which the file carries so that configure applies it to that
# toolchain only, and valgrind, whose lackey tool records what memory the
# run touches:
#
#   record-startup-order.sh STARTUP-TRACE PROGRAM LINK-MAP OUTPUT.ld TOOLCHAIN VALGRIND
#
# `cmake --build build/default --target ten-program-startup-order` makes
# them all and runs it.  glibc picks its string functions by the CPU: a
# function that has a version for each CPU feature set is listed with all
# of them, whichever this machine runs.
set -eu
# The tools' headings are read, in the language they are written in here.
LC_ALL=C
export LC_ALL

tracer=$1 program=$2 map=$3 output=$4 toolchain=$5 valgrind=${6-}
if [ -z "$valgrind" ]; then
    echo "recording the order needs valgrind, which configure did not find" >&2
    exit 1
fi
trace=$(mktemp)
touched=$(mktemp)
# Written beside the order and moved into place only when complete, so
# that a failed recording leaves the old order as it was.
next=$(mktemp "$output.XXXXXX")
trap 'rm -f "$trace" "$touched" "$trace.sections" "$trace.unsorted" "$next"' EXIT

# A bare environment: what start-up does should not depend on the
# recorder's variables.
env -i "$tracer" "$program" >"$trace"
if [ ! -s "$trace" ]; then
    echo "$tracer recorded no instruction of $program" >&2
    exit 1
fi
env -i "$valgrind" --tool=lackey --trace-mem=yes --log-file="$touched" "$program" >/dev/null ||
    { echo "valgrind could not record what $program touches" >&2; exit 1; }
# Where the program's entry lies in the file, to place what lackey saw: the
# ELF header's e_entry, little-endian as on x86-64.
entry=$(od -An -tx8 -j24 -N8 "$program" | tr -d ' ')

# The map is read by its headings, which GNU ld writes in the language of
# the link.
grep -q '^Linker script and memory map$' "$map" ||
    { echo "$map is not a GNU ld link map in English: link in the C locale (LC_ALL=C)" >&2; exit 1; }

hex=$(cat "$(dirname "$0")/hex.awk")
awk -v entry="$entry" "$hex"'
    # A pattern for GNU ld that names the object wherever it was built:
    # *main.cpp.o, or *libc.a:memcpy.o for a member of an archive.
    function pattern(file) {
        sub(/.*\//, "", file)
        if (match(file, /\(.*\)$/))
            return "*" substr(file, 1, RSTART - 1) ":" substr(file, RSTART + 1, RLENGTH - 2)
        return "*" file
    }
    function record(name, start, size, file) {
        if (size == 0 || (name !~ /^\.(text|bss)/ && name != ".fini")) return
        count++
        section[count] = name; first[count] = start; last[count] = start + size
        where[count] = pattern(file)
    }
    # The link map lists the input sections in address order, each on one
    # line or, when its name is long, on two.
    FILENAME == ARGV[1] {
        if (/^Linker script and memory map/) mapping = 1
        if (!mapping) next
        if ($0 ~ /^ \.[^ ]+ +0x/) { record($1, hex($2), hex($3), $4); pending = ""; next }
        if ($0 ~ /^ \.[^ ]+$/) { pending = $1; next }
        if (pending != "" && $0 ~ /^ +0x[0-9a-f]+ +0x[0-9a-f]+ /)
            record(pending, hex($1), hex($2), $3)
        pending = ""
        next
    }
    function find(address,    low, high, middle) {
        low = 1; high = count
        while (low <= high) {
            middle = int((low + high) / 2)
            if (address < first[middle]) high = middle - 1
            else if (address >= last[middle]) low = middle + 1
            else return middle
        }
        return 0
    }
    # The trace: the offset of each instruction the run executed.
    FILENAME == ARGV[2] {
        i = find(hex($1))
        if (i && section[i] !~ /^\.bss/) code(i)
        next
    }
    # What lackey saw: each instruction (I) and each load, store or change
    # of memory (L, S, M) at its address in the run; the first instruction
    # is the entry, which places the program.
    $1 == "I" && base == "" { split($2, field, ","); base = hex(field[1]) - hex(entry) }
    $1 == "L" || $1 == "S" || $1 == "M" {
        split($2, field, ",")
        i = find(hex(field[1]) - base)
        # In the order of the link, not by name: a page whose first access
        # is a read maps the zero page, and faults again on the first
        # write, and sorted by name one page began so.
        if (i && section[i] ~ /^\.bss/)
            printf "bss %06d %s\n", i, (index(where[i], ":") ? where[i] "(" section[i] ")" : where[i] "(.bss .bss.*)")
    }
    function code(i,    family) {
        if (section[i] == ".fini") {
            # The exit runs _fini, which ld would place after all the code,
            # on a page of its own; its pieces, the prologue in crti.o and
            # the epilogue in crtn.o, must stay together and in link order.
            print "text KEEP (*(SORT_NONE(.fini)))"
        } else if (index(where[i], ":") == 0) {
            # Objects outside archives (the program itself, the start
            # files) whole, however the compiler divided them into sections.
            print "text " where[i] "(.text .text.*)"
        } else if (match(where[i], /:[a-z0-9_]+-(sse|ssse3|avx|evex)/)) {
            family = substr(where[i], 1, RSTART) substr(where[i], RSTART + 1)
            sub(/-.*/, "", family)
            print "text " family "-*.o(.text .text.*)"
        } else {
            print "text " where[i] "(" section[i] ")"
        }
    }' "$map" "$trace" "$touched" >"$trace.unsorted"
LC_ALL=C sort -u "$trace.unsorted" >"$trace.sections"
if ! grep -q '^text ' "$trace.sections"; then
    echo "no executed instruction of $program lies in a section of $map" >&2
    exit 1
fi
if ! grep -q '^bss ' "$trace.sections"; then
    echo "nothing $program touched, by lackey, lies in a .bss section of $map" >&2
    exit 1
fi

# The zeroed data goes in front of the rest of .bss, which keeps it after
# all the data the file holds.
{
    echo "/* Written by tools/startup-order/record-startup-order.sh from a run of ten-program:"
    echo "   the code that start-up executes, and the zeroed data it touches,"
    echo "   each placed together.  Write it again"
    echo "   with: cmake --build build/default --target ten-program-startup-order"
    echo "   Toolchain: $toolchain"
    echo "*/"
    echo "SECTIONS"
    echo "{"
    echo "  .text.start_path :"
    echo "  {"
    sed -n 's/^text /    /p' "$trace.sections"
    echo "  }"
    echo "}"
    echo "INSERT BEFORE .text;"
    echo "SECTIONS"
    echo "{"
    echo "  .bss.start_path :"
    echo "  {"
    sed -n 's/^bss [0-9]* /    /p' "$trace.sections"
    echo "  }"
    echo "}"
    echo "INSERT BEFORE .bss;"
} >"$next"
chmod 644 "$next"
mv "$next" "$output"
