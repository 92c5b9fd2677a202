# SPDX-License-Identifier: MIT
# hex(TEXT): the value of a hexadecimal number, with or without 0x, as
# readelf, the link map and the tracer write them; POSIX awk has no strtonum.
function hex(text,    i, value) {
    text = tolower(text)
    sub(/^0x/, "", text)
    for (i = 1; i <= length(text); i++)
        value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return value
}
