# SPDX-License-Identifier: MIT
# The licence of a Debian package, as one SPDX expression, from its
# machine-readable copyright file (DEP-5): each Files paragraph's License
# line, in SPDX's names, the distinct ones joined with AND.  A name SPDX
# has no identifier for becomes LicenseRef-<name>.  A file that is not
# machine-readable gives nothing: what it says is for a person to read.
#
#   awk -f dep5-licence.awk /usr/share/doc/PACKAGE/copyright

BEGIN {
    RS = ""
    count = split("BSD-2-clause BSD-2-Clause BSD-3-clause BSD-3-Clause BSD-4-clause BSD-4-Clause " \
          "GPL-1 GPL-1.0-only GPL-1+ GPL-1.0-or-later GPL-2 GPL-2.0-only GPL-2+ GPL-2.0-or-later " \
          "GPL-3 GPL-3.0-only GPL-3+ GPL-3.0-or-later LGPL-2 LGPL-2.0-only LGPL-2+ LGPL-2.0-or-later " \
          "LGPL-2.1 LGPL-2.1-only LGPL-2.1+ LGPL-2.1-or-later LGPL-3 LGPL-3.0-only LGPL-3+ LGPL-3.0-or-later " \
          "GFDL-1.2+ GFDL-1.2-or-later GFDL-1.3+ GFDL-1.3-or-later " \
          "Apache-2.0 Apache-2.0 Artistic-2.0 Artistic-2.0 expat MIT Expat MIT MIT MIT ISC ISC " \
          "Zlib Zlib zlib Zlib ZPL-2.1 ZPL-2.1 MPL-2.0 MPL-2.0 CC0-1.0 CC0-1.0 BSL-1.0 BSL-1.0 " \
          "GCC-exception-3.1 GCC-exception-3.1", pairs, " ")
    for (i = 1; i < count; i += 2) spdx[pairs[i]] = pairs[i + 1]
}
NR == 1 && $0 !~ /^Format: *https?:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/?/ { exit }
function term(name) {
    if (name in spdx) return spdx[name]
    gsub(/[^A-Za-z0-9.-]/, "-", name)
    return "LicenseRef-" name
}
function expression(line,    count, word, i, out, w, compound, last) {
    gsub(/\(/, " ( ", line); gsub(/\)/, " ) ", line)
    count = split(line, word, " ")
    out = ""
    for (i = 1; i <= count; i++) {
        w = word[i]
        if (w == "and" || w == "AND") { w = "AND" }
        else if (w == "or" || w == "OR") { w = "OR"; compound = 1 }
        else if (w == "with" || w == "WITH") { w = "WITH" }
        else if (w != "(" && w != ")") { w = term(w) }
        out = out (out == "" || w == ")" || last == "(" ? "" : " ") w
        last = w
    }
    if (compound) out = "(" out ")"
    return out
}
/(^|\n)Files:/ {
    if (match($0, /(^|\n)License:[^\n]*/)) {
        line = substr($0, RSTART, RLENGTH)
        sub(/^\n?License: */, "", line)
        sub(/ +$/, "", line)
        if (line != "") found[expression(line)] = 1
    }
}
END {
    count = 0
    for (e in found) sorted[++count] = e
    for (i = 2; i <= count; i++)
        for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) { t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t }
    out = ""
    for (i = 1; i <= count; i++) out = out (i > 1 ? " AND " : "") sorted[i]
    if (out != "") print out
}
