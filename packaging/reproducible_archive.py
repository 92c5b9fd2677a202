# SPDX-License-Identifier: MIT
"""Trees and archives whose bytes depend only on their files and the
source date, whoever makes them where: modes 0755 and 0644, owner root
(0/0), members sorted by name, times at that date in UTC.  The tools are
those configure found (the plan's tar, gzip and zip)."""

import os
import subprocess

from facts import Unknown


def run(command, **options):
    """COMMAND, run in the C locale, in the environment ENV if given; a
    failure stops, with what it said."""
    environment = dict(options.pop("env", os.environ), LC_ALL="C")
    done = subprocess.run(command, env=environment, stdin=options.pop("stdin", subprocess.DEVNULL), capture_output=True, **options)
    if done.returncode != 0:
        raise Unknown("%s failed (%d):\n%s" % (" ".join(map(str, command)), done.returncode,
                                               done.stderr.decode(errors="replace").strip()))
    return done.stdout


def normalize(tree, date):
    """Fixed modes and times, those of DATE, for everything under TREE, for
    the archivers that take both from the files: dpkg-deb keeps each file's
    mode and pulls back only the times later than the date, and zip keeps
    both.  Returns the regular files and links, sorted, relative to TREE."""
    files = []
    os.chmod(tree, 0o755)
    for folder, folders, names in os.walk(tree):
        for name in folders + names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                files.append(os.path.relpath(path, tree))
            elif os.path.isdir(path):
                os.chmod(path, 0o755)
            else:
                os.chmod(path, 0o755 if os.stat(path).st_mode & 0o111 else 0o644)
                files.append(os.path.relpath(path, tree))
    for folder, folders, names in os.walk(tree):
        for name in folders + names:
            os.utime(os.path.join(folder, name), (date, date), follow_symlinks=False)
    os.utime(tree, (date, date))
    return sorted(files)


def write_tar_gz(tree, output, date, tools):
    """TREE's top-level entries, as a gzip-compressed tar file OUTPUT.  GNU
    tar itself sorts the members and sets their modes, owners and times."""
    top = sorted(os.listdir(tree))
    with open(output, "wb") as archive:
        tar = subprocess.Popen([tools["tar"], "--sort=name", "--format=gnu", "--owner=root:0", "--group=root:0",
                                "--mode=a=rX,u+w", "--mtime=@%d" % date, "-C", tree, "-cf", "-", "--", *top],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
        gzip = subprocess.run([tools["gzip"], "-9n"], stdin=tar.stdout, stdout=archive)
        tar.stdout.close()
        statuses = tar.wait(), gzip.returncode
    if statuses != (0, 0):
        raise Unknown("tar or gzip failed (%d, %d) making %s" % (*statuses, output))


def write_zip(tree, output, date, tools):
    """TREE's files, as a ZIP file OUTPUT, in the order of their names.
    -X: no owner, group or extra times; the DOS times are in UTC."""
    names = "".join(name + "\n" for name in normalize(tree, date)).encode()
    if os.path.exists(output):
        os.remove(output)
    run([tools["zip"], "-X", "-D", "-9", "-q", os.path.abspath(output), "-@"], cwd=tree, input=names,
        env=dict(os.environ, TZ="UTC"), stdin=None)
