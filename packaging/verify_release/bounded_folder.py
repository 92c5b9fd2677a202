# SPDX-License-Identifier: MIT
"""The downloaded folder, read so that nothing in it reaches past it: one
open descriptor, only plain UTF-8 names, only regular files, never through
a symlink, each file no larger than its kind can be and all of them no
larger than a release, each copied to the work folder as it is read, the
copy being all that later steps read."""

import hashlib
import os
import stat

from facts import Unknown

# The releases' files are a few hundred KB; the total bounds what the work
# folder (maybe a tmpfs, in memory) holds.
FILE_LIMIT = 256 << 20
TOTAL_LIMIT = 1 << 30


def name_problem(name):
    """Why NAME cannot be a file of the folder, or None."""
    try:
        text = os.fsencode(name).decode("utf-8")
    except UnicodeDecodeError:
        return "is not UTF-8"
    if not text:
        return "is empty"
    if any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in text):
        return "holds a control character"
    if "/" in text or text in (".", ".."):
        return "is not a plain file name"
    return None


def open_regular(name, dir_fd, limit):
    """NAME in the folder DIR_FD, opened without following a symlink, and
    only when it is a regular file of at most LIMIT bytes: (fd, size)."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC,
                     dir_fd=dir_fd)
    except FileNotFoundError:
        raise Unknown("is not in the folder")
    except OSError as error:
        raise Unknown("cannot be opened as a regular file (%s), so it is not read" % error.strerror)
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode):
        os.close(fd)
        raise Unknown("is not a regular file, so it is not read")
    if info.st_size > limit:
        os.close(fd)
        raise Unknown("is %d bytes, more than the %d a file of its kind can be, so it is not read"
                      % (info.st_size, limit))
    return fd, info.st_size


def blocks(fd, limit):
    """What FD holds, in blocks, up to LIMIT bytes: a file that grows past
    it while it is read fails."""
    size = 0
    while True:
        block = os.read(fd, 1 << 20)
        if not block:
            return
        size += len(block)
        if size > limit:
            raise Unknown("grew past %d bytes while it was read" % limit)
        yield block


def read_small(path, limit):
    """The regular file at PATH, given by the user, such as the
    certificate: up to LIMIT bytes, never through a symlink."""
    fd, _ = open_regular(path, None, limit)
    with os.fdopen(fd, "rb") as source:
        return source.read(limit + 1)


def read_copy(copy, size=-1):
    """A copy in the work folder, which was bounded as it was made."""
    with open(copy, "rb") as source:
        return source.read(size)


class Folder:
    """The downloaded folder, read through one open descriptor: only plain
    names in it, only regular files, never through a symlink, each copied
    to the work folder as it is read, and no more in all than TOTAL_LIMIT."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.names = set(os.listdir(self.fd))
        self.copied = 0

    def copy(self, name, destination, limit):
        """Copies NAME to DESTINATION; its SHA-256, SHA-512 and size."""
        fd, size = open_regular(name, self.fd, limit)
        try:
            if self.copied + size > TOTAL_LIMIT:
                raise Unknown("would take the files read past the %d bytes a release can hold in all, "
                              "so it is not read" % TOTAL_LIMIT)
            sha256, sha512, size = hashlib.sha256(), hashlib.sha512(), 0
            with open(destination, "xb") as out:
                for block in blocks(fd, limit):
                    size += len(block)
                    sha256.update(block)
                    sha512.update(block)
                    out.write(block)
            self.copied += size
        finally:
            os.close(fd)
        return sha256.hexdigest(), sha512.hexdigest(), size
