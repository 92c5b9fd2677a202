#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Each file a link took in has, in the notices, a licence expression that
# holds every licence its package's copyright file gives the members the
# link took from it, and the notices hold the text of each LicenseRef- one.
#
#   check-linked-licences.py PLAN WORK-DIR
#
# PLAN is the build's package plan (package-plan.json), which names each
# platform's link map and notices and the objdump or readelf that reads
# its objects' debug information.  The rule is
# linked_members.review_problems(), which the package step applies too:
# a program with a member that no review names is refused there, and the
# last check here shows it, with a copy of the first platform whose link
# took in one more member, which no row of linked-members.tsv names.

import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "packaging")
sys.path.insert(0, PACKAGING)
import linked_members  # noqa: E402
import make_release  # noqa: E402


UNREVIEWED = "ten-program-unreviewed.o"
MEMBERS_HEADING = "Archive member included to satisfy reference by file (symbol)\n\n"


def unreviewed_release(plan_path, work):
    """The package step on a copy of PLAN_PATH's first platform whose link
    map names one more member of the archive it names first, a member no
    review names: [what went wrong]."""
    with open(plan_path, encoding="utf-8") as text:
        plan = json.load(text)
    entry = plan["platforms"][0]
    with open(entry["plan"], encoding="utf-8") as text:
        platform_plan = json.load(text)
    facts = platform_plan["platform"]
    shutil.copytree(facts["notices"], os.path.join(work, "notices"))
    with open(facts["link_map"], encoding="utf-8", errors="surrogateescape") as text:
        link_map = text.read()
    archive = next(line.split("(")[0] for line in link_map.splitlines() if line.startswith("/") and "(" in line)
    added = "%s(%s)\n%30s%s (unreviewed)\n" % (archive, UNREVIEWED, "", "CMakeFiles/ten-program.dir/main.cpp.o")
    link_map = link_map.replace(MEMBERS_HEADING, MEMBERS_HEADING + added, 1)
    facts.update(notices=os.path.join(work, "notices"), link_map=os.path.join(work, "ten-program.map"))
    with open(facts["link_map"], "w", encoding="utf-8", errors="surrogateescape") as text:
        text.write(link_map)
    entry["plan"] = os.path.join(work, "platform-plan.json")
    plan.update(platforms=[entry], output=os.path.join(work, "packages"), staging=os.path.join(work, "staging"))
    for path, content in ((entry["plan"], platform_plan), (os.path.join(work, "plan.json"), plan)):
        with open(path, "w", encoding="utf-8") as text:
            json.dump(content, text)
    done = subprocess.run([sys.executable, "-I", os.path.join(PACKAGING, "make_release.py"),
                           os.path.join(work, "plan.json")], capture_output=True, text=True)
    made = [name for name in ("packages", "staging") if os.path.exists(os.path.join(work, name))]
    if done.returncode == 0 or UNREVIEWED not in done.stderr or made:
        return ["the package step, given %s(%s), which no review names: status %d, made %s, said:\n%s"
                % (os.path.basename(archive), UNREVIEWED, done.returncode, made or "nothing", done.stderr)]
    print("the package step refuses %s(%s), which no review names, and makes nothing"
          % (os.path.basename(archive), UNREVIEWED))
    return []


def main(arguments):
    if len(arguments) != 2:
        print("usage: check-linked-licences.py PLAN WORK-DIR", file=sys.stderr)
        return 2
    plan_path, work = arguments
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    problems = []
    for platform, found, counted in linked_members.review(make_release.read_plan(plan_path)["platforms"]):
        problems += found
        for base in sorted(counted):
            print("%s: %s: %s" % (platform, base, ", ".join("%s (%d)" % item for item in sorted(counted[base].items()))))
    problems += unreviewed_release(plan_path, work)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except linked_members.Unknown as error:
        print("check-linked-licences.py: %s" % error, file=sys.stderr)
        sys.exit(1)
