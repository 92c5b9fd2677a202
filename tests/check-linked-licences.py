#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Each file a link took in has, in the notices, a licence expression that
# holds every licence its package's copyright file gives the members the
# link took from it, and the notices hold the text of each LicenseRef- one.
#
#   check-linked-licences.py PLATFORM=BUILD-DIR=DWARF-READER...
#
# BUILD-DIR holds the platform's link map (ten-program.map) and notices;
# DWARF-READER is the objdump or readelf that reads its objects' debug
# information.
#
# The rule is linked_members.review_problems(), which the package step
# applies too, refusing to make a release of a program that breaks it.

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "packaging"))
import linked_members  # noqa: E402


def main(arguments):
    if not arguments:
        print("usage: check-linked-licences.py PLATFORM=BUILD-DIR=DWARF-READER...", file=sys.stderr)
        return 2
    table = linked_members.rows()
    problems = []
    for argument in arguments:
        platform, build_dir, reader = argument.split("=", 2)
        found, counted = linked_members.review_problems(
            platform, build_dir, os.path.join(build_dir, "ten-program.map"), os.path.join(build_dir, "notices"),
            reader, table)
        problems += found
        for base in sorted(counted):
            print("%s: %s: %s" % (platform, base, ", ".join("%s (%d)" % item for item in sorted(counted[base].items()))))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except linked_members.Unknown as error:
        print("check-linked-licences.py: %s" % error, file=sys.stderr)
        sys.exit(1)
