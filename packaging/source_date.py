# SPDX-License-Identifier: MIT
"""The date, in seconds since 1970, that every file in the packages
carries, so that the same source gives the same bytes; and whether the
source is a checkout of its own, which decides both that date and what the
source archive holds.

    source_date.py SOURCE-DIR      prints the date of SOURCE-DIR
    source_date.py --checkout SOURCE-DIR
                                   prints "checkout", or "not" and on the
                                   next line why not
"""

import os
import re
import subprocess
import sys

# No compiled copy is left beside the module: the source folder of a build
# from a source archive goes whole into the source archive it makes.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from facts import Unknown  # noqa: E402

# The dates a ZIP entry's DOS time holds, from 1980-01-01 00:00:00 to
# 2107-12-31 23:59:58 (UTC): beyond those, zip would store another date in
# silence.  A DOS time counts seconds in twos, and zip rounds an odd second
# up: an odd date is stored a second later, the same each time, so that it
# still reproduces; but 23:59:59 on the last day would round into 2108,
# which wraps to 1980.
EARLIEST, LATEST = 315532800, 4354819198


# The git that reads the source: the one configure found, when the package
# step sets it, which the records name among the tools that shaped the
# release.
GIT = "git"


def git(source_dir, *arguments):
    return subprocess.run([GIT, "-C", source_dir, *arguments], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


def checkout_problem(source_dir):
    """Why git cannot read SOURCE_DIR as the top of a checkout of its own,
    or None.  A source archive unpacked inside some other repository is not
    one."""
    try:
        top = git(source_dir, "rev-parse", "--show-toplevel")
    except OSError as error:
        return "git cannot be run: %s" % error
    if top.returncode != 0:
        return top.stderr or "git rev-parse failed"
    top = top.stdout.strip()
    if os.path.realpath(top) != os.path.realpath(source_dir):
        return "%s is not the top of a git checkout (%s is)" % (source_dir, top)
    return None


def checked(date, where):
    """DATE, read from WHERE, as a number, if every package can carry it.
    A plain decimal number only: no sign, no leading zero, which tools read
    differently (as octal, or not at all)."""
    if not re.fullmatch(r"[1-9][0-9]*", date):
        raise Unknown('%s is "%s", not a number of seconds since 1970 (digits only, with no sign and no '
                      "leading zero)" % (where, date))
    if len(date) > 10 or not EARLIEST <= int(date) <= LATEST:
        raise Unknown("%s is %s, outside the dates a ZIP can hold: from %d (1980-01-01 00:00:00) to %d "
                      "(2107-12-31 23:59:58, UTC)" % (where, date, EARLIEST, LATEST))
    return int(date)


def source_date(source_dir):
    """SOURCE_DATE_EPOCH when it is set; else the time of the commit that
    SOURCE_DIR is a checkout of; else the .source-date file that the source
    archive carries.  Without any of them packaging stops: a package
    silently dated today would not reproduce."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return checked(os.environ["SOURCE_DATE_EPOCH"], "SOURCE_DATE_EPOCH")
    problem = checkout_problem(source_dir)
    if problem is None:
        commit_time = git(source_dir, "log", "-1", "--format=%ct")
        if commit_time.returncode == 0 and re.fullmatch(r"[0-9]+", commit_time.stdout.strip()):
            return checked(commit_time.stdout.strip(), "The time of the commit")
        problem = commit_time.stderr
    dated = os.path.join(source_dir, ".source-date")
    if os.path.exists(dated):
        with open(dated, encoding="utf-8") as text:
            return checked(text.readline().rstrip("\n"), dated)
    raise Unknown(
        "Cannot date the packages: SOURCE_DATE_EPOCH is not set, the source has no .source-date file, and git "
        "could not give the commit's time:\n  %s\nSet the date yourself, for example\n"
        "  SOURCE_DATE_EPOCH=$(git -C %s log -1 --format=%%ct)\n"
        "(for a checkout owned by another user, after `git config --global --add safe.directory %s`), or "
        "SOURCE_DATE_EPOCH=$(date +%%s) for a build that need not reproduce." % (problem.strip(), source_dir,
                                                                                source_dir))


def main(arguments):
    try:
        if arguments[:1] == ["--checkout"] and len(arguments) == 2:
            problem = checkout_problem(arguments[1])
            sys.stdout.write("checkout\n" if problem is None else "not\n%s" % problem)
        elif len(arguments) == 1:
            print("date=%d" % source_date(arguments[0]))
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    except Unknown as error:
        print("source_date.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
