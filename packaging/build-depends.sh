#!/bin/sh
# SPDX-License-Identifier: MIT
# Installed-Build-Depends, as dpkg-genbuildinfo records it: the installed
# packages that the build used, with the closure of what they depend on
# (Depends and Pre-Depends, an alternative or a virtual package resolved to
# the installed package that satisfies it), and every Essential package,
# which a Debian system has whether or not anything names it.  A rebuilder
# who installs exactly these versions has the system that made the bytes.
#
#   DPKG_QUERY=path build-depends.sh BUILD-ARCH PACKAGE...
#
# Writes one " name (= version)," line for each, sorted, the last without
# its comma; a package of another architecture than BUILD-ARCH (nor "all")
# is named name:arch.
set -eu

dpkg_query=${DPKG_QUERY:-dpkg-query}
build_arch=$1
shift

"$dpkg_query" -W -f='${db:Status-Status}\t${Package}\t${Architecture}\t${Version}\t${Essential}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
    LC_ALL=C awk -F '\t' -v build_arch="$build_arch" -v seeds="$*" '
    $1 != "installed" { next }
    {
        name = $2
        # One architecture of a package: the build'"'"'s own first.
        if (name in version && arch[name] == build_arch) next
        arch[name] = $3; version[name] = $4; depends[name] = $7
        if ($5 == "yes") essential[name] = 1
        count = split($6, provided, ",")
        for (i = 1; i <= count; i++) {
            virtual = provided[i]
            sub(/^ +/, "", virtual); sub(/ .*/, "", virtual)
            if (virtual != "" && !(virtual in provider)) provider[virtual] = name
        }
    }
    function plain(relation) {
        sub(/^ +/, "", relation); sub(/[ (].*/, "", relation); sub(/:.*/, "", relation)
        return relation
    }
    # The installed package that satisfies one relation, "a | b (>= 1)".
    function satisfier(relation,    count, alternative, i, candidate) {
        count = split(relation, alternative, "|")
        for (i = 1; i <= count; i++) {
            candidate = plain(alternative[i])
            if (candidate in version) return candidate
            if (candidate in provider) return provider[candidate]
        }
        return ""
    }
    END {
        tail = 0
        for (name in essential) queue[++tail] = name
        count = split(seeds, seed, " ")
        for (i = 1; i <= count; i++) {
            name = seed[i]; sub(/:.*/, "", name)
            if (!(name in version)) { print "build-depends.sh: " name " is not installed" > "/dev/stderr"; failed = 1 }
            queue[++tail] = name
        }
        for (head = 1; head <= tail; head++) {
            name = queue[head]
            if (name in used || !(name in version)) continue
            used[name] = 1
            count = split(depends[name], relation, ",")
            for (i = 1; i <= count; i++) {
                found = satisfier(relation[i])
                if (found != "" && !(found in used)) queue[++tail] = found
            }
        }
        if (failed) exit 1
        for (name in used) {
            label = name
            if (arch[name] != build_arch && arch[name] != "all") label = name ":" arch[name]
            print label " (= " version[name] ")"
        }
    }' | LC_ALL=C sort | sed 's/^/ /; $!s/$/,/'
