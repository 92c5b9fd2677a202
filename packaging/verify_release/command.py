# SPDX-License-Identifier: MIT
"""verify-release's command: its arguments, its work folder, which is all
it writes, the checks, as nobody when root runs it, then the rebuild, and
the report; a signal ends it through the same clean-up as an exit, which
removes the tree, never across a mount."""

import argparse
import os
import shutil
import signal
import stat
import sys
import tempfile
import time

from facts import Unknown
from verify_release import build_tree, sandbox
from verify_release.bounded_folder import Folder, read_small
from verify_release.check import checking
from verify_release.processes import NOBODY, as_checker, guard_standard_streams
from verify_release.report import Report, print_line, say_if_lost, shown, why
from verify_release.signature_policy import CERTIFICATE_LIMIT

ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def arguments_parser():
    parser = argparse.ArgumentParser(prog="verify-release", description="Checks a downloaded ten-program release.")
    parser.add_argument("--key", metavar="CERTIFICATE", help="the publisher's OpenPGP certificate")
    parser.add_argument("--rebuild", action="store_true", help="build the release again and compare")
    parser.add_argument("folder")
    return parser


def closed_way_to_tmpdir():
    """Why the tree, in TMPDIR, could not be reached by its path from /,
    or None: as root, nobody builds in it; else the subordinate root makes
    it."""
    temporary = tempfile.gettempdir()
    parts = os.path.realpath(temporary).split("/")
    for each in ["/"] + ["/".join(parts[:end]) for end in range(2, len(parts) + 1)]:
        mode = os.stat(each).st_mode
        if not mode & stat.S_IXOTH:
            return ("--rebuild makes the build's tree in TMPDIR (%s), and others may not pass through %s "
                    "(mode %04o), so %s cannot reach it: set TMPDIR to a folder that others may pass "
                    "through, such as /var/tmp, or open the way (chmod o+x)"
                    % (shown(temporary), shown(each), stat.S_IMODE(mode),
                       "nobody, who builds in it," if os.geteuid() == 0
                       else "the subordinate root, as whom mmdebstrap makes it,"))
    return None


def inputs(parser, arguments):
    """(the certificate's bytes, or None; the folder), or a usage error."""
    if arguments.rebuild and not arguments.key:
        parser.error("--rebuild needs --key: a rebuild runs the release's own build code, so the "
                     "release must carry the publisher's signature")
    if arguments.rebuild:
        problem = closed_way_to_tmpdir()
        if problem:
            parser.error(problem)
    certificate = None
    if arguments.key:
        try:
            certificate = read_small(arguments.key, CERTIFICATE_LIMIT)
        except (Unknown, OSError) as error:
            parser.error("%s %s" % (shown(arguments.key), why(error)))
    try:
        return certificate, Folder(arguments.folder)
    except OSError as error:
        parser.error("%s cannot be read as a folder: %s" % (shown(arguments.folder), error.strerror))


def checked(folder, certificate, arguments):
    """The checks' report, and the plan of a rebuild, or None."""
    try:
        report, plan = as_checker(checking, folder, certificate, arguments.rebuild)
        return Report(**report), plan
    except Unknown as failure:
        report = Report()
        report.fail(arguments.folder, str(failure))
        return report, None


def rebuilt(plan, report, tree_folder):
    """REPORT with the rebuild's verdicts: the tree made in TREE_FOLDER of
    what the plan lists, the build in the sandbox, and the comparison."""
    started = time.monotonic()
    try:
        build_tree.check_plan(plan)
        problem = sandbox.sandbox_problem()
        if problem:
            raise Unknown(problem)
        plan["tree"] = build_tree.make_tree(plan, tree_folder)
        report, done = as_checker(sandbox.build_and_compare, plan, vars(report))
        report = Report(**report)
    except Unknown as failure:
        report.fail("--rebuild", str(failure))
        return report
    if not done:
        report.fail("--rebuild", "not done")
        return report
    report.notes.append("rebuilt and compared in %d seconds" % (time.monotonic() - started))
    report.notes.append("the build's memory is bounded per process (%d MiB of address space "
                        "each, %d processes) and by its tmpfs, not as a whole: verify-release "
                        "makes no cgroup for it" % (sandbox.BUILD_MEMORY_LIMIT >> 20, sandbox.BUILD_PROCESS_LIMIT))
    return report


def main():
    # No key of the caller's session is held by anything this run starts.
    guard_standard_streams()
    parser = arguments_parser()
    arguments = parser.parse_args()
    certificate, folder = inputs(parser, arguments)
    # A signal ends it through the clean-up below, as an exit does.
    for number in ENDING_SIGNALS:
        signal.signal(number, lambda signum, frame: sys.exit(128 + signum))
    work = tempfile.mkdtemp(prefix="verify-release.")
    tree_folder = None
    try:
        if os.geteuid() == 0:
            os.chown(work, NOBODY, NOBODY)
        # The checks name their files from the work folder, the current
        # folder of this process and of the checker it forks, never by a
        # path: nobody cannot follow one through a folder above that is
        # closed to others (a download in /root, a build in mktemp -d).
        os.chdir(work)
        report, plan = checked(folder, certificate, arguments)
        if arguments.rebuild and plan is None:
            report.fail("--rebuild", "not begun, since not every check passed")
        elif arguments.rebuild:
            # Beside the work folder, not in it: root makes the tree, in a
            # folder that nobody, who checked the files, cannot change.
            tree_folder = tempfile.mkdtemp(prefix="verify-release-tree.")
            os.chmod(tree_folder, 0o755)
            report = rebuilt(plan, report, tree_folder)
        status = report.print(print_line)
    finally:
        for number in ENDING_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        if tree_folder:
            build_tree.remove_tree(tree_folder)
        shutil.rmtree(work, ignore_errors=True)
    say_if_lost()
    return status
