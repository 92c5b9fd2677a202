#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the pages against the tree and a configured build, and names, by
page and line, each statement that no longer holds:

  check-pages.py --source DIR --build DIR --ctest CTEST --version VERSION
                 --targets FILE --platforms ID... [--all-test-tools]

- a TEN_PROGRAM_* name that neither the tree nor the build's cache defines;
- a repository path, or a link's page or heading, that is not there;
- a preset, target, test or label that the build does not have;
- a release file name or a version, other than in the changes, that is not
  the project's;
- a count of what can be counted here: the tests and each label's tests, the
  labels, the platforms, the program's bytes (the man page's hex is their
  home; the README's copy must be the same);
- a test that CONTRIBUTING.md's table of tests does not name, or names
  under another label;
- a script or module named by its file name (`source_date.py`) that is
  neither in the tree nor a file configure writes into the build's folder;
- a message quoted as verify-release's in doc/verifying.md (a span in its
  sections on verify-release, on rebuilding as an ordinary user and on
  failures that does not begin with a command) whose words the script's
  own strings do not hold, "..." standing for what the message fills in.

--all-test-tools says that the build was configured to stop when a test's
tool is missing.  Only such a build, with every declared platform, has all
the tests there are; in any other the test names and counts are not
compared, and the report says so.
"""

import argparse
import ast
import json
import os
import re
import shutil
import subprocess
import sys

PAGES = ["README.md", "CONTRIBUTING.md", "CHANGELOG.md", "packaging/windows/README.txt",
         "doc/ten-program.1.in"]
NAME = re.compile(r"\bTEN_PROGRAM_[A-Z0-9][A-Z0-9_]*")
LINK = re.compile(r"\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`]+)`")
RELEASE_VERSION = re.compile(r"\b(?:ten-program(?:-dbgsym)?[-_@ ]|[Vv]ersion )(\d+\.\d+\.\d+)")
PRESET = re.compile(r"--preset[= ]([A-Za-z0-9_-]+)")
TARGET = re.compile(r"--target[= ]([A-Za-z0-9_.-]+)")
LABEL_OPTION = re.compile(r"(?:^|\s)-L ([a-z]+)")
TEST_MENTION = re.compile(r"\b[Tt]est `([^`\s]+)`")
LABEL_SUMMARY = re.compile(r"^\s*([a-z]+)\s+=.*\((\d+) tests?\)")
TEST_TOTAL = re.compile(r"\((\d+) tests?\b|\bout of (\d+)\b")
BYTES = re.compile(r"\b(\d+) bytes\b")
HEX_LINE = re.compile(r"^\s*((?:[0-9A-F]{2} )*[0-9A-F]{2})(?:\s|$)")
FILE_NAME = re.compile(r"^[\w.-]+(?:/[\w.-]+)*\.(?:cmake|py|sh|tsv|mjs|ld)$")
# Where a reader finds the commands a page gives: a user's own, and root's,
# which a page gives for root (or sudo) to run and a user's PATH may lack.
COMMAND_PATH = os.pathsep.join([os.environ.get("PATH", os.defpath), "/usr/local/sbin", "/usr/sbin", "/sbin"])
VERIFY_RELEASE_SECTIONS = ("verify-release", "Rebuilding as an ordinary user", "When a check fails")


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read().split("\n")


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def headings(path):
    return {slug(line.lstrip("#")) for line in read_lines(path) if line.startswith("#")}


def tables(lines):
    """Each Markdown table as (header cells, [(line number, cells)])."""
    found, rows, header = [], None, None
    for number, line in enumerate(lines, 1):
        if line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if header is None:
                header, rows = cells, []
            elif not set("".join(cells)) <= set("-: "):
                rows.append((number, cells))
        elif header is not None:
            found.append((header, rows))
            header = None
    if header is not None:
        found.append((header, rows))
    return found


def section(lines, title):
    """The line numbers and lines under the Markdown heading TITLE."""
    start = None
    for number, line in enumerate(lines, 1):
        if line.startswith("#"):
            if start is not None:
                return lines[start:number - 1], start + 1
            if line.lstrip("#").strip() == title:
                start = number
    return (lines[start:], start + 1) if start is not None else ([], 0)


class Facts:
    def __init__(self, args):
        self.source = args.source
        self.version = args.version
        self.top = {entry for entry in os.listdir(args.source) if entry not in (".git", "build")}
        pages = set(PAGES) | {"doc/" + name for name in os.listdir(os.path.join(args.source, "doc"))
                              if name.endswith(".md")}
        self.pages = sorted(pages)
        self.names = set()
        for folder, subfolders, files in os.walk(args.source):
            relative = os.path.relpath(folder, args.source)
            subfolders[:] = [d for d in subfolders if not (relative == "." and d in (".git", "build"))]
            for name in files:
                path = os.path.normpath(os.path.join(relative, name))
                if path not in pages:
                    self.names |= set(NAME.findall("\n".join(read_lines(os.path.join(folder, name)))))
        self.names |= set(NAME.findall("\n".join(read_lines(os.path.join(args.build, "CMakeCache.txt")))))
        with open(os.path.join(args.source, "CMakePresets.json"), encoding="utf-8") as file:
            presets = json.load(file)
        self.presets = {preset["name"] for kind, entries in presets.items() if kind.endswith("Presets")
                        for preset in entries if not preset.get("hidden")}
        self.targets = set(read_lines(args.targets)) - {""}
        listing = json.loads(subprocess.run(
            [args.ctest, "--test-dir", args.build, "--show-only=json-v1"],
            check=True, capture_output=True, text=True).stdout)
        self.tests = {}
        for test in listing["tests"]:
            labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
            self.tests[test["name"]] = labels[0] if labels else []
        self.labels = {label for labels in self.tests.values() for label in labels}
        self.built_platforms = args.platforms
        declarations = read_lines(os.path.join(args.source, "cmake/Platforms.cmake"))
        # Every cross-built platform's declaration, and this build's own.
        self.declared_platforms = 1 + sum(line.startswith("ten_program_add_platform(") for line in declarations)
        # Each declared platform's compiler and emulator settings, which
        # configure names by its ID, in a build that has the platform.
        for line in declarations:
            if line.startswith("ten_program_add_platform("):
                identifier = re.sub(r"[^A-Z0-9]", "_", line[len("ten_program_add_platform("):].strip().upper())
                self.names |= {"TEN_PROGRAM_%s_CXX" % identifier, "TEN_PROGRAM_%s_EMULATOR" % identifier}
        self.complete = args.all_test_tools and len(args.platforms) == self.declared_platforms
        # Every file of the tree by each tail of its path, and what configure
        # writes at the top of the build's folder.
        self.file_tails = set(os.listdir(args.build))
        for folder, subfolders, files in os.walk(args.source):
            relative = os.path.relpath(folder, args.source)
            subfolders[:] = [d for d in subfolders if not (relative == "." and d in (".git", "build"))]
            for name in files:
                parts = os.path.normpath(os.path.join(relative, name)).split(os.sep)
                self.file_tails |= {"/".join(parts[i:]) for i in range(len(parts))}
        # The strings verify-release says things with, adjacent literals
        # joined as Python joins them.
        with open(os.path.join(args.source, "packaging/verify-release"), encoding="utf-8") as file:
            self.verify_release_strings = [node.value for node in ast.walk(ast.parse(file.read()))
                                           if isinstance(node, ast.Constant) and isinstance(node.value, str)]
        man = read_lines(os.path.join(args.source, "doc/ten-program.1.in"))
        start, end = man.index(".nf"), man.index(".fi")
        self.hex = [HEX_LINE.match(line).group(1) for line in man[start + 1:end]]

    def is_test(self, name):
        # A behaviour case stands once per platform: Builds/ProgramTest.Case/Linux.
        return name in self.tests or any(f"/{name}/" in f"/{test}/" for test in self.tests)


def check_names(facts, page, lines):
    for number, line in enumerate(lines, 1):
        for name in NAME.findall(line):
            name = name.rstrip("_")
            if name not in facts.names:
                yield number, f"{name}: no such setting or variable in the tree or the build"


def check_paths(facts, page, lines):
    folder = os.path.dirname(page)
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            path = os.path.normpath(os.path.join(folder, file)) if file else page
            if not os.path.exists(os.path.join(facts.source, path)):
                yield number, f"link to {target}: {path} is not in the tree"
            elif anchor and path.endswith(".md") and anchor not in headings(os.path.join(facts.source, path)):
                yield number, f"link to {target}: {path} has no such heading"
        for name in CODE.findall(line):
            if (FILE_NAME.match(name) and name.split("/")[0] not in facts.top | {"build"}
                    and name not in facts.file_tails):
                yield number, f"{name}: no such file in the tree or the build's folder"
        for word in LINK.sub("]", line).split():
            word = word.strip("`\"'()[],.;:")
            if ("/" not in word or word.split("/")[0] not in facts.top
                    or re.search(r"[<>*$]|\.\.\.|…", word)):
                continue
            if not os.path.exists(os.path.join(facts.source, word)):
                yield number, f"{word}: no such path in the tree"


def check_build_names(facts, page, lines):
    for number, line in enumerate(lines, 1):
        for preset in PRESET.findall(line):
            if preset not in facts.presets:
                yield number, f"preset {preset}: CMakePresets.json has none of that name"
        for target in TARGET.findall(line):
            if target not in facts.targets:
                yield number, f"target {target}: the build has none of that name"
        for label in LABEL_OPTION.findall(line):
            if label not in facts.labels:
                yield number, f"label {label}: no test has it"
        if facts.complete:
            for test in TEST_MENTION.findall(line):
                if not facts.is_test(test):
                    yield number, f"test {test}: the build has none of that name"
    for header, rows in tables(lines):
        kind = header[0].lower()
        for number, cells in rows:
            names = [n for n in CODE.findall(cells[0]) if not re.search(r"[<>/]", n)]
            if kind == "preset":
                for name in names:
                    if name not in facts.presets:
                        yield number, f"preset {name}: CMakePresets.json has none of that name"
            elif kind == "label":
                for name in names:
                    if name not in facts.labels:
                        yield number, f"label {name}: no test has it"
            elif kind == "test" and facts.complete:
                for name in names:
                    if not facts.is_test(name):
                        yield number, f"test {name}: the build has none of that name"
                if len(cells) > 1 and cells[1] not in facts.labels:
                    yield number, f"label {cells[1]}: no test has it"
        if kind == "label" and len(rows) != len(facts.labels):
            yield rows[0][0], (f"{len(rows)} labels in this table; the tests have "
                               f"{len(facts.labels)}: {', '.join(sorted(facts.labels))}")


def covers(name, test):
    """Whether NAME, as the table of tests gives it, names TEST: itself, a
    behaviour case of every platform, or a name with a placeholder (<id>)."""
    if "<" in name:
        pattern = "".join("[a-z0-9-]+" if part.startswith("<") else re.escape(part)
                          for part in re.split(r"(<[^>]*>)", name))
        return re.fullmatch(pattern, test) is not None
    return name == test or f"/{name}/" in f"/{test}/"


def check_test_table(facts, page, lines):
    if page != "CONTRIBUTING.md" or not facts.complete:
        return
    block, first = section(lines, "The tests")
    table = [rows for header, rows in tables(block) if header[0].lower() == "test"]
    if not table:
        yield first, "no table of tests under this heading"
        return
    named = set()
    for number, cells in table[0]:
        label = cells[1] if len(cells) > 1 else ""
        for name in CODE.findall(cells[0]):
            for test, labels in facts.tests.items():
                if covers(name, test):
                    named.add(test)
                    if label not in labels:
                        yield first + number - 1, f"test {test} is labelled {', '.join(labels)}, not {label}"
    for test in sorted(set(facts.tests) - named):
        if not test.endswith("_NOT_BUILT"):
            yield first + table[0][0][0] - 1, f"test {test}: this table does not name it"


def check_quoted_messages(facts, page, lines):
    if page != "doc/verifying.md":
        return
    for title in VERIFY_RELEASE_SECTIONS:
        block, first = section(lines, title)
        if not first:
            yield 1, f"no heading \"{title}\", whose quotes of verify-release this test reads"
            continue
        text = "\n".join(block)
        for match in re.finditer(r"`([^`]+)`", text):
            quoted = " ".join(match.group(1).split())
            command = quoted.split(" ")[0]
            if " " not in quoted or "/" in command or shutil.which(command, path=COMMAND_PATH):
                continue
            number = first + text.count("\n", 0, match.start())
            for fragment in re.split(r"\.\.\.", quoted):
                for piece in fragment.split(": "):
                    piece = re.sub(r"\b\d+\b", "%d", piece.strip(" (),"))
                    if piece and not any(piece in string for string in facts.verify_release_strings):
                        yield number, f"`{quoted}`: verify-release says nothing with \"{piece}\""


def check_versions(facts, page, lines):
    if page == "CHANGELOG.md":
        return  # the one page that names every version there was
    for number, line in enumerate(lines, 1):
        for version in RELEASE_VERSION.findall(line):
            if version != facts.version:
                yield number, f"version {version}; the project's is {facts.version}"


def check_counts(facts, page, lines):
    if facts.complete:
        per_label = {}
        for labels in facts.tests.values():
            for label in labels:
                per_label[label] = per_label.get(label, 0) + 1
        for number, line in enumerate(lines, 1):
            summary = LABEL_SUMMARY.match(line)
            if summary:
                label, count = summary.group(1), int(summary.group(2))
                if per_label.get(label) != count:
                    yield number, f"{count} tests labelled {label}; the build has {per_label.get(label, 0)}"
                continue
            for match in TEST_TOTAL.finditer(line):
                count = int(match.group(1) or match.group(2))
                if count != len(facts.tests):
                    yield number, f"{count} tests; the build has {len(facts.tests)}"
    if page == "doc/building.md":
        rows = next((rows for header, rows in tables(section(lines, "The platforms")[0])), [])
        if len(rows) != facts.declared_platforms:
            yield section(lines, "The platforms")[1], (
                f"{len(rows)} platforms in the table; cmake/Platforms.cmake declares {facts.declared_platforms}")
    if page in ("doc/ten-program.1.in", "packaging/windows/README.txt"):
        count = sum(len(line.split()) for line in facts.hex)
        for number, line in enumerate(lines, 1):
            for said in BYTES.findall(line):
                if int(said) not in (count, count + 1):
                    yield number, (f"{said} bytes; the man page's hex is {count} bytes, "
                                   f"{count + 1} with the Windows newline")
    if page == "README.md":
        block, first = section(lines, "What it prints")
        copy = [match.group(1) for match in map(HEX_LINE.match, block) if match]
        if copy != facts.hex:
            yield first, "the program's bytes in hex differ from the man page's"


RULES = [check_names, check_paths, check_build_names, check_test_table, check_quoted_messages, check_versions,
         check_counts]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--targets", required=True)
    parser.add_argument("--platforms", nargs="+", required=True)
    parser.add_argument("--all-test-tools", action="store_true")
    facts = Facts(parser.parse_args())
    faults = 0
    for page in facts.pages:
        lines = read_lines(os.path.join(facts.source, page))
        for rule in RULES:
            for number, message in rule(facts, page, lines):
                print(f"{page}:{number}: {message}")
                faults += 1
    if not facts.complete:
        print(f"not compared: the test names and counts, since this build has "
              f"{len(facts.built_platforms)} of the {facts.declared_platforms} platforms or lacks a test tool")
    print(f"{len(facts.pages)} pages read against {len(facts.tests)} tests, {len(facts.presets)} presets "
          f"and {len(facts.targets)} targets: {faults} statements that do not hold")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
