#!/bin/sh
# SPDX-License-Identifier: MIT
# Records which input sections a run of the program executes and writes the
# GNU ld script that places them together, so that start-up touches few
# pages of code.  It needs a build of the program linked without that
# script, that build's link map, the tracer startup-trace, and the line that
# names the toolchain, which the file carries so that configure applies it
# to that toolchain only:
#
#   record-startup-order.sh STARTUP-TRACE PROGRAM LINK-MAP OUTPUT.ld TOOLCHAIN
#
# `cmake --build build/default --target ten-program-startup-order` makes
# them all and runs it.  glibc picks its string functions by the CPU: a
# function that has a version for each CPU feature set is listed with all
# of them, whichever this machine runs.
set -eu
# The tools' headings are read, in the language they are written in here.
LC_ALL=C
export LC_ALL

tracer=$1 program=$2 map=$3 output=$4 toolchain=$5
trace=$(mktemp)
# Written beside the order and moved into place only when complete, so
# that a failed recording leaves the old order as it was.
next=$(mktemp "$output.XXXXXX")
trap 'rm -f "$trace" "$trace.sections" "$trace.unsorted" "$next"' EXIT

# A bare environment: what start-up does should not depend on the
# recorder's variables.
env -i "$tracer" "$program" >"$trace"
if [ ! -s "$trace" ]; then
    echo "$tracer recorded no instruction of $program" >&2
    exit 1
fi

# The map is read by its headings, which GNU ld writes in the language of
# the link.
grep -q '^Linker script and memory map$' "$map" ||
    { echo "$map is not a GNU ld link map in English: link in the C locale (LC_ALL=C)" >&2; exit 1; }

hex=$(cat "$(dirname "$0")/hex.awk")
awk "$hex"'
    # A pattern for GNU ld that names the object wherever it was built:
    # *main.cpp.o, or *libc.a:memcpy.o for a member of an archive.
    function pattern(file) {
        sub(/.*\//, "", file)
        if (match(file, /\(.*\)$/))
            return "*" substr(file, 1, RSTART - 1) ":" substr(file, RSTART + 1, RLENGTH - 2)
        return "*" file
    }
    function record(name, start, size, file) {
        if (size == 0 || (name !~ /^\.text/ && name != ".fini")) return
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
    # The trace: the offset of each instruction the run executed.
    {
        address = hex($1)
        low = 1; high = count
        while (low <= high) {
            middle = int((low + high) / 2)
            if (address < first[middle]) high = middle - 1
            else if (address >= last[middle]) low = middle + 1
            else { hit(middle); break }
        }
    }
    function hit(i,    family) {
        if (section[i] == ".fini") {
            # The exit runs _fini, which ld would place after all the code,
            # on a page of its own; its pieces, the prologue in crti.o and
            # the epilogue in crtn.o, must stay together and in link order.
            print "KEEP (*(SORT_NONE(.fini)))"
        } else if (index(where[i], ":") == 0) {
            # Objects outside archives (the program itself, the start
            # files) whole, however the compiler divided them into sections.
            print where[i] "(.text .text.*)"
        } else if (match(where[i], /:[a-z0-9_]+-(sse|ssse3|avx|evex)/)) {
            family = substr(where[i], 1, RSTART) substr(where[i], RSTART + 1)
            sub(/-.*/, "", family)
            print family "-*.o(.text .text.*)"
        } else {
            print where[i] "(" section[i] ")"
        }
    }' "$map" "$trace" >"$trace.unsorted"
LC_ALL=C sort -u "$trace.unsorted" >"$trace.sections"
if [ ! -s "$trace.sections" ]; then
    echo "no executed instruction of $program lies in a section of $map" >&2
    exit 1
fi

{
    echo "/* Written by tools/startup-order/record-startup-order.sh from a run of ten-program:"
    echo "   the code that start-up executes, placed together.  Write it again"
    echo "   with: cmake --build build/default --target ten-program-startup-order"
    echo "   Toolchain: $toolchain"
    echo "*/"
    echo "SECTIONS"
    echo "{"
    echo "  .text.start_path :"
    echo "  {"
    sed 's/^/    /' "$trace.sections"
    echo "  }"
    echo "}"
    echo "INSERT BEFORE .text;"
} >"$next"
chmod 644 "$next"
mv "$next" "$output"
