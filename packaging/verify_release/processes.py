# SPDX-License-Identifier: MIT
"""Every process verify-release starts: killed when the run ends, however
it ends, holding no key of the caller's session, its output kept only as
far as the last LOG_KEPT bytes, each step within its time; and, as root,
the reading of the download done by nobody, so that root reads no file of
the folder and runs no parser on it."""

import ctypes
import errno
import json
import os
import select
import signal
import subprocess
import sys
import time

from facts import Unknown
from verify_release.report import print_line, shown, why

# Who reads the download, fetches the tree's packages and builds, when
# root runs verify-release: root need do none of it.
NOBODY = 65534
KEYCTL_JOIN_SESSION_KEYRING = 1
KEYCTL_CALLS = {"x86_64": 250, "aarch64": 219, "riscv64": 219, "i686": 288, "armv7l": 311}
LIBC = ctypes.CDLL(None, use_errno=True)
# What is kept of a step's output, to tell why it failed.
LOG_KEPT = 64 << 10
LOG_LINES_SHOWN = 30
LOG_LINE_SHOWN = 300


def as_nobody():
    """subprocess's options for a step that root leaves to nobody; as
    another user, none: the user is no more than it."""
    return dict(user=NOBODY, group=NOBODY, extra_groups=[]) if os.geteuid() == 0 else {}


def join_new_session_keyring():
    number = KEYCTL_CALLS.get(os.uname().machine)
    if number is None:
        raise OSError("verify-release does not know the number of the keyctl call on %s" % os.uname().machine)
    if LIBC.syscall(ctypes.c_long(number), ctypes.c_long(KEYCTL_JOIN_SESSION_KEYRING), None) < 0:
        # A kernel without keyrings, or a filter that refuses keyctl to
        # this process and so to all it starts, leaves no key to reach.
        if ctypes.get_errno() not in (errno.ENOSYS, errno.EPERM):
            raise OSError(ctypes.get_errno(), "keyctl(KEYCTL_JOIN_SESSION_KEYRING)")


def child_of_this_run():
    """This process is killed when the one that started it ends, however
    it ends, and holds no key of its caller's session: it joins a session
    keyring of its own.  Set after any change of user, which clears the
    signal."""
    parent = os.getppid()
    if LIBC.prctl(1, signal.SIGKILL) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
    join_new_session_keyring()
    if os.getppid() != parent:
        os._exit(1)


def run(command, timeout=None):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          preexec_fn=child_of_this_run)


def start(command, preexec_fn=child_of_this_run, **options):
    """COMMAND with no input, its output in a pipe, killed with this
    process."""
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=preexec_fn, **options)


class Tail:
    """The last LOG_KEPT bytes of a step's output, all that is kept of it."""

    def __init__(self):
        self.data = bytearray()

    def add(self, block):
        self.data += block
        if len(self.data) > 2 * LOG_KEPT:
            del self.data[:-LOG_KEPT]

    def lines(self):
        lines = bytes(self.data[-LOG_KEPT:]).decode("utf-8", "replace").splitlines()[-LOG_LINES_SHOWN:]
        return [shown(line[:LOG_LINE_SHOWN]) + (" ... (cut at %d characters)" % LOG_LINE_SHOWN
                                                 if len(line) > LOG_LINE_SHOWN else "") for line in lines]

    def __str__(self):
        return "its output ends:\n%s" % "\n".join("    " + line for line in self.lines())


def follow(process, deadline, tail, said, whole=lambda text: False):
    """Keeps PROCESS's output in TAIL, and what comes on each fd of SAID in
    it, a few bytes each, until the output or one of them ends, or what one
    said is WHOLE: False when DEADLINE came first."""
    fds = [process.stdout.fileno()] + list(said)
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        for fd in select.select(fds, [], [], remaining)[0]:
            block = os.read(fd, 1 << 16)
            if not block:
                return True
            if fd in said:
                said[fd] += block[:4096 - len(said[fd])]
                if whole(said[fd]):
                    return True
            else:
                tail.add(block)


def as_checker(function, *arguments):
    """FUNCTION(*ARGUMENTS), whose result is JSON: as root, in a process
    of its own that is nobody, with no group, and killed with this one; so
    that root reads no file of the folder and runs no parser on it."""
    if os.geteuid() != 0:
        return function(*arguments)
    result_read, result_write = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(result_read)
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            child_of_this_run()
            data = json.dumps(function(*arguments)).encode()
            with os.fdopen(result_write, "wb") as out:
                out.write(data)
            status = 0
        except BaseException as error:
            print_line("verify-release: the check as nobody stopped: %s" % why(error), sys.stderr)
        finally:
            os._exit(status)
    os.close(result_write)
    data = b""
    try:
        with os.fdopen(result_read, "rb") as source:
            data = source.read()
    except BaseException:
        # A signal that ends this run ends the check too, and with it
        # the build it may be running, rather than waiting for them.
        os.kill(child, signal.SIGKILL)
        raise
    finally:
        _, status = os.waitpid(child, 0)
    if status != 0:
        raise Unknown("the check as nobody did not end well (wait status %d)" % status)
    return json.loads(data)


def guard_standard_streams():
    """No key of the caller's session is held by anything this run starts,
    and no file it opens takes the number of a closed standard stream,
    where a child's output would go into it."""
    join_new_session_keyring()
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            os.open(os.devnull, os.O_RDWR)
