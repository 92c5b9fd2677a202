# SPDX-License-Identifier: MIT
"""How a source archive is built again into a release to compare: the one
recipe that verify-release's sandbox and the reproducibility check both
run, so that what one proves of a rebuild holds for the other."""

PACKAGE_TARGET = "ten-program-packages"


def unpack(archive, folder):
    """The command that unpacks ARCHIVE into FOLDER, its files the user's,
    with the user's umask, whoever made the archive."""
    return ["tar", "-xzf", archive, "-C", folder, "--no-same-owner", "--no-same-permissions"]


def build_commands(cmake, source, build, generator, settings):
    """The commands that configure SOURCE into BUILD with SETTINGS (cmake's
    -D and -C options) and make its release, in BUILD/packages: the
    package target builds every program it packages."""
    return [[cmake, "-S", source, "-B", build, "-G", generator, "-DBUILD_TESTING=OFF"] + list(settings),
            [cmake, "--build", build, "--target", PACKAGE_TARGET]]
