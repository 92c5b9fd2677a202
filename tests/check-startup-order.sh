#!/bin/sh
# SPDX-License-Identifier: MIT
# Traces a run of the program and fails, naming the functions, when its
# start executes code outside the packed start-up section: the committed
# order (cmake/startup-order.ld) has gone stale, and
# `cmake --build <build> --target ten-program-startup-order` writes it anew.
#
#   check-startup-order.sh STARTUP-TRACE PROGRAM READELF
set -eu

tracer=$1 program=$2 readelf=$3

sections=$("$readelf" -S -W "$program")
# "name address size" of the packed section and of the rest of the code.
span() {
    echo "$sections" | sed 's/^ *\[ *[0-9]*\] *//' |
        awk -v name="$1" '$1 == name { print $3, $5 }'
}
packed=$(span .text.start_path)
cold=$(span .text)
if [ -z "$packed" ]; then
    echo "$program has no .text.start_path section: it was linked without the start-up order" >&2
    exit 1
fi

outside=$(env -i "$tracer" "$program" | awk -v cold="$cold" '
    function hex(text,    i, value) {
        text = tolower(text)
        for (i = 1; i <= length(text); i++)
            value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return value
    }
    BEGIN { split(cold, field, " "); start = hex(field[1]); end = start + hex(field[2]) }
    { address = hex($1); if (address >= start && address < end) print address }')

if [ -n "$outside" ]; then
    echo "$program runs code outside its packed start-up section, in:" >&2
    "$readelf" -s -W "$program" | awk -v addresses="$outside" '
        function hex(text,    i, value) {
            text = tolower(text)
            for (i = 1; i <= length(text); i++)
                value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
            return value
        }
        BEGIN { count = split(addresses, wanted, "\n") }
        $4 == "FUNC" {
            start = hex($2); end = start + $3
            for (i = 1; i <= count; i++)
                if (wanted[i] >= start && wanted[i] < end) { print "  " $8; break }
        }' | sort -u >&2
    echo "Write the order again: cmake --build <build> --target ten-program-startup-order" >&2
    exit 1
fi
echo "$program: every function its start runs lies in .text.start_path ($packed)"
