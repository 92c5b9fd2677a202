# SPDX-License-Identifier: MIT
# Turns CHANGELOG.md into a Debian changelog: each "## VERSION (YYYY-MM-DD)"
# heading starts an entry, "- " starts an item, an indented line goes on.
#
#   awk -v maintainer='Name <address>' -f changelog.awk CHANGELOG.md

function close_entry() {
    if (version != "")
        printf "\n -- %s  %s\n", maintainer, date
}

/^## / {
    close_entry()
    version = $2
    day = $3
    gsub(/[()]/, "", day)
    command = "date -u -R -d " day
    command | getline date
    close(command)
    if (printed++)
        print ""
    printf "ten-program (%s) unstable; urgency=medium\n\n", version
    next
}
version != "" && /^- / { print "  * " substr($0, 3); next }
version != "" && /^  +[^ ]/ { sub(/^ +/, ""); print "    " $0; next }
END { close_entry() }
