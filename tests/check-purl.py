#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The SBOM's package URLs are made as the Package URL standard makes them:
# each of the standard's own Debian cases (tests/purl/deb-cases.json, copied
# from the Package URL project's test suite, its file of deb test cases)
# built from its parts by release.py gives the standard's string: an
# epoch's colon kept, a "+" encoded.
#
#   check-purl.py

import json
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "packaging"))
sys.dont_write_bytecode = True
import release  # noqa: E402

cases = json.loads((here / "purl" / "deb-cases.json").read_text())["cases"]
problems = []
for case in cases:
    made = release.purl("deb", case["namespace"], case["name"], case["version"], **case["qualifiers"])
    if made != case["expected"]:
        problems.append(f"{case['name']} {case['version']}: {made}, not {case['expected']}")
if problems:
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
print(f"the {len(cases)} Debian cases of the Package URL standard, each built as it gives it")
