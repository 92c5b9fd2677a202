# SPDX-License-Identifier: MIT
"""The source archive: the project's tracked files, or, in a tree unpacked
from a source archive, everything but the build folder; with the date the
packages carry (.source-date) and the commit they are built from
(.source-commit), so that it builds the same packages again without git."""

import os
import shutil

import reproducible_archive
import source_date

# What a tree unpacked from a source archive holds that is no source of it.
NOT_SOURCE = ("build", ".git", ".source-date", ".source-commit")


def sources(source_dir):
    """(the source's files, relative to SOURCE_DIR; its commit, or "")."""
    if source_date.checkout_problem(source_dir) is None:
        listed = source_date.git(source_dir, "-c", "core.quotePath=false", "ls-files", "-z")
        commit = source_date.git(source_dir, "rev-parse", "HEAD")
        if listed.returncode != 0 or commit.returncode != 0:
            raise source_date.Unknown("git cannot list the source of %s:\n%s%s"
                                      % (source_dir, listed.stderr, commit.stderr))
        commit = commit.stdout.strip()
        if source_date.git(source_dir, "diff", "--quiet", "HEAD").returncode != 0:
            commit += " with uncommitted changes"
        return [name for name in listed.stdout.split("\0") if name], commit
    files = []
    for entry in sorted(set(os.listdir(source_dir)) - set(NOT_SOURCE)):
        path = os.path.join(source_dir, entry)
        if os.path.isdir(path) and not os.path.islink(path):
            for folder, _, names in os.walk(path):
                files += [os.path.relpath(os.path.join(folder, name), source_dir) for name in names]
        else:
            files.append(entry)
    commit = ""
    recorded = os.path.join(source_dir, ".source-commit")
    if os.path.exists(recorded):
        with open(recorded, encoding="utf-8") as text:
            commit = text.readline().rstrip("\n")
    return files, commit


def write(source_dir, release, date, tree, output, tools):
    """The source archive OUTPUT, with RELEASE as its top folder, made in
    TREE; returns the commit it names, or ""."""
    files, commit = sources(source_dir)
    top = os.path.join(tree, release)
    for name in files:
        target = os.path.join(top, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source_dir, name), target, follow_symlinks=False)
    with open(os.path.join(top, ".source-date"), "w", encoding="utf-8") as text:
        text.write("%d\n" % date)
    if commit:
        with open(os.path.join(top, ".source-commit"), "w", encoding="utf-8") as text:
            text.write(commit + "\n")
    reproducible_archive.normalize(tree, date)
    reproducible_archive.write_tar_gz(tree, output, date, tools)
    return commit
