# SPDX-License-Identifier: MIT
"""What verify-release prints: one verdict a name, every name shown so
that none can move the cursor or pass for another, and an exit status
that is 0 only when the signature (with --key) and at least one file of
the release were checked and nothing failed.  A closed or full output
loses the report, not the status."""

import collections
import os
import re
import sys

from facts import Unknown

PROBLEMS_SHOWN = 10
MESSAGE_SHOWN = 400

# What a name cannot show as it is: a control character, a byte that is
# not UTF-8 (as surrogateescape holds it) and a space at either end.
ESCAPED = re.compile("[\x00-\x1f\x7f\udc80-\udcff]|^ | \\Z")


def shown(name):
    """NAME as it may be printed: every character outside printable ASCII
    escaped by its code point, every byte that is not UTF-8 by its value,
    so that no name can move the cursor, turn the text around, or pass for
    another that looks the same."""
    text = ESCAPED.sub(lambda match: "\\x%02x" % (ord(match.group()) & 0xFF), name.replace("\\", "\\\\"))
    return text.encode("ascii", "backslashreplace").decode("ascii")


def one_line(data, limit=MESSAGE_SHOWN):
    text = data.decode("utf-8", "replace") if isinstance(data, bytes) else data
    text = " ".join(text[:limit * 4].split())
    return shown(text[:limit] + (" ..." if len(text) > limit else ""))


def why(error):
    """An exception as the reason in a verdict."""
    if isinstance(error, Unknown):
        return str(error)
    return "it cannot be read (%s: %s)" % (type(error).__name__, one_line(str(error)))


def summary(problems):
    more = len(problems) - PROBLEMS_SHOWN
    return "; ".join(problems[:PROBLEMS_SHOWN]) + ("; and %d more" % more if more > 0 else "")


class Report:
    """Each name's [verdict, text], in the order first given, the notes,
    and the files of the release; vars(report) is its JSON, which crosses
    from the checker to root."""

    def __init__(self, verdicts=None, notes=None, release_files=(), unlisted_not_named=0):
        self.verdicts = verdicts or {}
        self.notes = notes or []
        self.release_files = list(release_files)
        self.unlisted_not_named = unlisted_not_named

    def set(self, name, verdict, text):
        # A failure stands: no later verdict on the name hides it.
        if self.verdicts.get(name, [""])[0] != "FAILED" or verdict == "FAILED":
            self.verdicts[name] = [verdict, text]

    def fail(self, name, text):
        self.set(name, "FAILED", text)

    def passed(self, name):
        return self.verdicts.get(name, [""])[0] == "ok"

    def guarded(self, name, check_one, *arguments):
        """CHECK_ONE(*ARGUMENTS), whatever the file makes it raise, ends in
        a verdict on NAME; its result, or None."""
        try:
            return check_one(*arguments)
        except Exception as error:
            self.fail(name, why(error))
            return None

    def print(self, say):
        for note in self.notes:
            say("note: " + note)
        counts = collections.Counter(verdict for verdict, _ in self.verdicts.values())
        for name, (verdict, text) in self.verdicts.items():
            say("%s: %s%s" % (verdict, shown(name), (": " + text) if text else ""))
        say("verify-release: %d checked, %d failed, %d not downloaded, %d unlisted%s"
            % (counts["ok"] + counts["FAILED"], counts["FAILED"], counts["not downloaded"],
               counts["unlisted"] + self.unlisted_not_named,
               ", %d not checked" % counts["not checked"] if counts["not checked"] else ""))
        if counts["FAILED"]:
            say("verify-release: FAILED: %d file(s) are not as published" % counts["FAILED"])
            return 1
        if not any(self.passed(name) for name in self.release_files):
            say("verify-release: FAILED: no file of the release was checked")
            return 1
        say("verify-release: everything checked is the same")
        return 0


lost_output = []


def print_line(text, stream=None):
    """TEXT on a line of STREAM (standard output); a closed or full output
    loses the report, not the run, which still ends in its status."""
    stream = stream or sys.stdout
    if stream is None:
        return
    try:
        stream.write(text + "\n")
        stream.flush()
    except (OSError, ValueError) as error:
        if stream is sys.stdout and not lost_output:
            lost_output.append(error)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
            os.close(devnull)


def say_if_lost():
    """On standard error, that the report was lost, when it was."""
    if lost_output or sys.stdout is None:
        print_line("verify-release: its report could not be written (%s); its status is the verdict"
                   % (lost_output[0].strerror if lost_output and getattr(lost_output[0], "strerror", None)
                      else "standard output is closed"), sys.stderr)
