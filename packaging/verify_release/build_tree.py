# SPDX-License-Identifier: MIT
"""The rebuild's tree: exactly the packages the .buildinfo lists, each at
its version, for the release and architecture it names, fetched by apt
with a state of its own from this machine's mirror alone, bounded in
number and size before anything is fetched, and made by mmdebstrap
offline as the root of a user namespace whose ids no user of the machine
has, in mount, PID, IPC, UTS and network namespaces of its own; removed
at the end by that root, never across a mount."""

import ctypes
import os
import pwd
import re
import shutil
import subprocess
import sys
import time

from facts import Unknown
from verify_release.processes import LIBC, NOBODY, Tail, as_nobody, child_of_this_run, follow, run, start
from verify_release.records import ARCHITECTURE, CODENAME, PLANNED_PACKAGE
from verify_release.report import one_line, print_line, shown, summary

# A release's .buildinfo lists some 200 packages, 200 MB to download and
# 800 MB installed; these bound what a .buildinfo can make this machine
# fetch and hold before anything is fetched.
TREE_PACKAGE_LIMIT = 1000
TREE_SIZE_LIMIT = 4 << 30
# Making the tree downloads and unpacks some 200 packages; this leaves
# several times that.
TREE_TIME_LIMIT = 60 * 60
# The tree is made as the root of a user namespace whose ids are, as root,
# this range of the host's: above the ranges systemd gives containers
# (524288 to 1879048191), below those it keeps for itself.
ROOT_IDS = (0x70000000, 65536)
TREE_SHM_LIMIT = 64 << 20
MERGED_USR_HOOKS = "/usr/share/mmdebstrap/hooks/merged-usr"
CLONE_NEWUSER = 0x10000000

APT_CONFIG = """Dir::State "{apt}/state";
Dir::State::status "{apt}/state/status";
Dir::Cache "{apt}/cache";
Dir::Etc::SourceList "{apt}/sources.list";
Dir::Etc::SourceParts "{apt}/empty";
Dir::Etc::Preferences "{apt}/empty/preferences";
Dir::Etc::PreferencesParts "{apt}/empty";
Dir::Etc::Parts "{apt}/empty";
APT::Architecture "{architecture}";
APT::Architectures {{ {architectures} }};
Acquire::Languages "none";
Debug::NoLocking "true";
"""


def run_step(command, what, deadline, **options):
    """COMMAND to its end, within the tree's time: an Unknown that names
    WHAT and how it ended, with the end of its output, when it fails."""
    tail = Tail()
    try:
        process = start(command, umask=0o022, **options)
    except (OSError, subprocess.SubprocessError) as error:
        raise Unknown("%s could not be started (%s)" % (what, one_line(str(error))))
    try:
        ended = follow(process, deadline, tail, {})
        status = process.wait(max(deadline - time.monotonic(), 1)) if ended else None
    except subprocess.TimeoutExpired:
        status = None
    finally:
        process.kill()
        process.wait()
        process.stdout.close()
    if status is None:
        raise Unknown("%s did not end within %d seconds of the tree's start, and was stopped" % (what, TREE_TIME_LIMIT))
    if status != 0:
        raise Unknown("%s failed (status %d; %s)" % (what, status, tail))


def output_of(command, what, deadline, preexec_fn=child_of_this_run, **options):
    """What COMMAND, which only reads, writes to standard output."""
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, umask=0o022,
                                timeout=max(deadline - time.monotonic(), 1), preexec_fn=preexec_fn, **options)
    except subprocess.TimeoutExpired:
        raise Unknown("%s did not end within %d seconds of the tree's start, and was stopped" % (what, TREE_TIME_LIMIT))
    except (OSError, subprocess.SubprocessError) as error:
        raise Unknown("%s could not be started (%s)" % (what, one_line(str(error))))
    if result.returncode != 0:
        raise Unknown("%s failed (status %d: %s)" % (what, result.returncode, one_line(result.stderr)))
    return result.stdout.decode("utf-8", "replace")


def tree_ids():
    """The ids of the user namespace the tree is made in, as (uid map,
    gid map), each [(first inner id, first host id, count)]: as root, the
    range ROOT_IDS, which no user of the machine is given; else this
    user's subordinate ids, as /etc/subuid and /etc/subgid give them."""
    if os.geteuid() == 0:
        first, count = ROOT_IDS
        for table in ("/etc/subuid", "/etc/subgid"):
            for owner, start_id, size in subordinate_ranges(table):
                if start_id < first + count and first < start_id + size:
                    raise Unknown("%s gives %s the ids %d to %d, which overlap those the tree is made with "
                                  "as root (%d to %d)" % (table, shown(owner), start_id, start_id + size - 1,
                                                          first, first + count - 1))
        return [(0, first, count)], [(0, first, count)]
    for tool in ("newuidmap", "newgidmap"):
        if not shutil.which(tool):
            raise Unknown("%s, which maps this user's subordinate ids into the tree's user namespace, is not "
                          "installed (Debian's uidmap package)" % tool)
    # Both files name the user, by name or by user id.
    names = {str(os.getuid())}
    try:
        names.add(pwd.getpwuid(os.getuid()).pw_name)
    except KeyError:
        pass
    maps = []
    for table in ("/etc/subuid", "/etc/subgid"):
        ranges = [(start_id, size) for owner, start_id, size in subordinate_ranges(table) if owner in names]
        if not ranges or ranges[0][1] < 65536:
            raise Unknown("%s gives this user no range of 65536 subordinate ids, in which the tree is made "
                          "(as root: usermod --add-subuids 100000-165535 --add-subgids 100000-165535 USER)" % table)
        maps.append([(0, ranges[0][0], 65536)])
    return maps[0], maps[1]


def subordinate_ranges(table):
    try:
        with open(table, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                parts = line.strip().split(":")
                if len(parts) == 3 and parts[1].isdigit() and parts[2].isdigit():
                    yield parts[0], int(parts[1]), int(parts[2])
    except FileNotFoundError:
        return


def enter_user_namespace(uid_map, gid_map):
    """For a child, before it runs its command: it moves into a user
    namespace of its own with these maps, as its root, so that it holds no
    capability but over what that namespace owns.  Only a process outside
    may write the maps: a helper forked first, as root directly, else by
    newuidmap and newgidmap, which check the subordinate ids."""
    child = os.getpid()
    unshared_read, unshared_write = os.pipe()
    helper = os.fork()
    if helper == 0:
        status = 1
        try:
            os.close(unshared_write)
            os.read(unshared_read, 1)
            for name, mapping in (("uid", uid_map), ("gid", gid_map)):
                numbers = [str(n) for entry in mapping for n in entry]
                if os.geteuid() == 0:
                    with open("/proc/%d/%s_map" % (child, name), "w") as out:
                        out.write("".join("%d %d %d\n" % entry for entry in mapping))
                elif subprocess.run(["new%smap" % name, str(child)] + numbers, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                    raise OSError("new%smap failed" % name)
            status = 0
        finally:
            os._exit(status)
    os.close(unshared_read)
    if LIBC.unshare(CLONE_NEWUSER) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWUSER)")
    os.close(unshared_write)
    _, status = os.waitpid(helper, 0)
    if status != 0:
        raise OSError("the ids of the tree's user namespace could not be mapped")
    os.setgroups([])
    os.setresgid(0, 0, 0)
    os.setresuid(0, 0, 0)
    child_of_this_run()


def in_tree_namespaces(command):
    """COMMAND as the root of the tree's user namespace, in mount, PID, IPC,
    UTS and network namespaces of its own, with a /dev/shm of its own."""
    return ["unshare", "--net", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
            "--ipc", "--uts", "--", "sh", "-c",
            'mount -t tmpfs -o "size=$1,mode=1777,nosuid,nodev" tmpfs /dev/shm && shift && exec "$@"',
            "sh", str(TREE_SHM_LIMIT)] + command


def debian_mirror():
    """The first Debian mirror this machine's apt sources name, by http or
    https, that is neither a security nor an updates suite."""
    targets = run(["apt-get", "indextargets", "--format", "$(REPO_URI) $(RELEASE)"]).stdout.decode("utf-8", "replace")
    mirrors = [uri for uri, suite in (line.split() for line in targets.splitlines() if len(line.split()) == 2)
               if not re.search(r"-(security|updates)$", suite) and not uri.endswith("-security/")
               and re.fullmatch(r"https?://[!-~]+", uri)]
    if not mirrors:
        raise Unknown("this machine's apt sources name no Debian mirror")
    return mirrors[0]


def apt_state(plan, apt, mirror):
    """At APT, an apt of its own: its state, its sources (the mirror's
    suite of the plan's release, with its -updates and -security), and a
    configuration that reads no other; the path of that configuration."""
    codename = plan["codename"]
    security = mirror.rstrip("/").rsplit("/", 1)[0] + "/debian-security"
    architectures = sorted({plan["architecture"]} | {p.split("=")[0].split(":")[1] for p in plan["packages"]
                                                     if ":" in p.split("=")[0]})
    for part in ("state/lists/partial", "cache/archives/partial", "empty", "debs"):
        os.makedirs(os.path.join(apt, part))
    with open(os.path.join(apt, "state/status"), "w"):
        pass
    with open(os.path.join(apt, "sources.list"), "w") as out:
        out.write("deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n"
                  % (mirror, codename, mirror, codename, security, codename))
    with open(os.path.join(apt, "apt.conf"), "w") as out:
        out.write(APT_CONFIG.format(apt=apt, architecture=plan["architecture"],
                                    architectures=" ".join('"%s";' % a for a in architectures)))
    if os.geteuid() == 0:
        for where, _, files in os.walk(apt):
            for name in [where] + [os.path.join(where, f) for f in files]:
                os.chown(name, NOBODY, NOBODY)
    return os.path.join(apt, "apt.conf")


def package_sizes(index, architecture):
    """{NAME=VERSION: (download size, installed size)} of apt-cache show's
    INDEX, a package of another architecture than ARCHITECTURE named with
    its own."""
    found = {}
    for paragraph in index.split("\n\n"):
        fields = dict(re.findall(r"(?m)^([A-Za-z-]+): (.*)$", paragraph))
        if {"Package", "Version", "Architecture", "Size"} <= fields.keys():
            name = fields["Package"] + ("" if fields["Architecture"] in (architecture, "all")
                                        else ":" + fields["Architecture"])
            # Some packages' entries give no installed size (Debian's
            # cross-compilers' C libraries among them): their size is
            # counted as it is downloaded.
            installed = int(fields["Installed-Size"]) << 10 if "Installed-Size" in fields else int(fields["Size"])
            found["%s=%s" % (name, fields["Version"])] = (int(fields["Size"]), installed)
    return found


def tree_packages(plan, folder, deadline):
    """Fetches each package the plan lists, at its version, into FOLDER/debs,
    with a Packages index of them alone, by apt with a state of its own:
    the tree can then hold no other version.  Before anything is fetched,
    apt's index gives each one's size, and a list that is not all there,
    or would take more than the limits, stops here."""
    apt = os.path.join(folder, "apt")
    mirror, codename = debian_mirror(), plan["codename"]
    apt_config = apt_state(plan, apt, mirror)
    print_line("Fetching the %d packages of a Debian %s %s tree from %s, each at the version listed"
               % (len(plan["packages"]), codename, plan["architecture"], mirror))
    apt_env = dict(PATH=os.environ.get("PATH", os.defpath), LC_ALL="C", APT_CONFIG=apt_config)
    options = dict(as_nobody(), env=apt_env, cwd=os.path.join(apt, "debs"))
    run_step(["apt-get", "-q", "update"], "apt-get update", deadline, **options)
    index = output_of(["apt-cache", "show", "--no-all-versions"] + plan["packages"], "apt-cache show", deadline,
                      **options)
    found = package_sizes(index, plan["architecture"])
    missing = [p for p in plan["packages"] if p not in found]
    if missing:
        raise Unknown("the mirror no longer has: %s" % ", ".join("%s (= %s)" % tuple(p.split("=", 1))
                                                                 for p in missing))
    download = sum(size for size, _ in found.values())
    installed = sum(size for _, size in found.values())
    if max(download, installed) > TREE_SIZE_LIMIT:
        raise Unknown("the .buildinfo's %d packages are %d MiB to download and %d MiB installed, more than "
                      "the %d MiB a rebuild's tree may take: none is fetched"
                      % (len(found), download >> 20, installed >> 20, TREE_SIZE_LIMIT >> 20))
    run_step(["apt-get", "-q", "download"] + plan["packages"], "apt-get download", deadline, **options)
    # The Release file names the suite, by which mmdebstrap finds the
    # Essential packages.
    for index_name, command in (("Packages", ["packages", "."]),
                                ("Release", ["-o", "APT::FTPArchive::Release::Codename=" + codename, "release", "."])):
        text = output_of(["apt-ftparchive"] + command, "apt-ftparchive", deadline, **options)
        with open(os.path.join(apt, "debs", index_name), "w") as out:
            out.write(text)
    return os.path.join(apt, "debs")


def check_plan(plan):
    """The plan, as the checker gave it, held to what a checked .buildinfo
    can give, and to what a tree may hold."""
    if not (isinstance(plan.get("codename"), str) and CODENAME.fullmatch(plan["codename"])
            and isinstance(plan.get("architecture"), str) and ARCHITECTURE.fullmatch(plan["architecture"])
            and isinstance(plan.get("packages"), list) and plan["packages"]
            and all(isinstance(p, str) and PLANNED_PACKAGE.fullmatch(p) for p in plan["packages"])):
        raise Unknown("the checked .buildinfo gave no release, architecture and packages to make a tree of")
    if len(plan["packages"]) > TREE_PACKAGE_LIMIT:
        raise Unknown("the .buildinfo lists %d packages, more than the %d a rebuild's tree may hold: none is "
                      "fetched" % (len(plan["packages"]), TREE_PACKAGE_LIMIT))


def make_tree(plan, folder):
    """A tree at FOLDER/tree of exactly the packages the .buildinfo lists,
    each at its version, for the plan's release and architecture.  The
    packages are fetched first; then mmdebstrap unpacks them
    and runs their maintainer scripts offline, in the tree's namespaces."""
    for tool, package in (("mmdebstrap", "mmdebstrap"), ("apt-ftparchive", "apt-utils")):
        if not shutil.which(tool):
            raise Unknown("%s, which makes the tree, is not installed (Debian's %s package)" % (tool, package))
    if not os.path.isdir(MERGED_USR_HOOKS):
        raise Unknown("this mmdebstrap has no %s, with which a tree's /usr is merged as debootstrap merges it"
                      % MERGED_USR_HOOKS)
    uid_map, gid_map = tree_ids()
    deadline = time.monotonic() + TREE_TIME_LIMIT
    debs = tree_packages(plan, folder, deadline)
    tree = os.path.join(folder, "tree")
    os.mkdir(tree, 0o755)
    # Owned by the namespace's root, whose ids these are on the host.
    if os.geteuid() == 0:
        os.chown(tree, uid_map[0][1], gid_map[0][1])
    else:
        output_of(["true"], "giving the tree's folder to its user namespace", deadline,
                  preexec_fn=lambda: chown_to_namespace_root(tree, uid_map, gid_map))
    print_line("Making the tree of the %d packages, offline, in namespaces of its own" % len(plan["packages"]))
    try:
        run_step(in_tree_namespaces(mmdebstrap_command(plan, tree, debs)), "mmdebstrap", deadline,
                 env=dict(PATH=os.environ.get("PATH", os.defpath), LC_ALL="C"),
                 preexec_fn=lambda: enter_user_namespace(uid_map, gid_map))
    except Unknown as failure:
        raise Unknown("mmdebstrap could not make the %s tree: %s" % (plan["codename"], failure))
    check_installed(plan, tree, deadline)
    return tree


def mmdebstrap_command(plan, tree, debs):
    # The tree's /usr merged as the release's was: as debootstrap merges it,
    # when the list has usr-is-merged; else by the packages themselves
    # (usrmerge, or a release whose base-files ships a merged /usr).
    merged_usr = ["--hook-dir=" + MERGED_USR_HOOKS] if any(p.startswith("usr-is-merged=")
                                                           for p in plan["packages"]) else []
    return ["mmdebstrap", "--mode=unshare", "--variant=essential", "--format=directory"] + merged_usr + [
            "--arch=" + plan["architecture"], "--include=" + ",".join(plan["packages"]),
            # Where the sandbox mounts the build's folder in the read-only tree.
            "--customize-hook=mkdir \"$1/rebuild\"", plan["codename"], tree,
            "deb [trusted=yes] copy://%s ./" % debs]


def check_installed(plan, tree, deadline):
    """Raises, naming each, when the tree's packages are not exactly those
    the plan lists, at their versions, as dpkg's database says."""
    installed = output_of(["dpkg-query", "--admindir=" + os.path.join(tree, "var/lib/dpkg"), "--show",
                          "--showformat=${db:Status-Status} ${Package} ${Architecture} ${Version}\\n"],
                          "dpkg-query", deadline, **as_nobody())
    held = {}
    for line in installed.splitlines():
        parts = line.split(" ")
        if len(parts) == 4 and parts[0] == "installed":
            held[parts[1] + ("" if parts[2] in (plan["architecture"], "all") else ":" + parts[2])] = parts[3]
    listed = dict(p.split("=", 1) for p in plan["packages"])
    differences = ["%s (listed %s, installed %s)" % (shown(name), listed.get(name, "no version"),
                                                      held.get(name, "no version"))
                   for name in sorted(set(listed) | set(held)) if listed.get(name) != held.get(name)]
    if differences:
        raise Unknown("the tree's packages are not those the .buildinfo lists, so nothing is built: %s"
                      % summary(differences))


def chown_to_namespace_root(path, uid_map, gid_map):
    """As an ordinary user: PATH, this user's, made the tree's root's, in a
    user namespace where this user is 0 and that root is 1."""
    enter_user_namespace([(0, os.getuid(), 1), (1, uid_map[0][1], 1)],
                         [(0, os.getgid(), 1), (1, gid_map[0][1], 1)])
    os.chown(path, 1, 1)


def remove_tree(folder):
    """FOLDER and all in it, never across a mount: the tree, whose files
    belong to its namespace's ids, by that namespace's root; the rest as
    this user."""
    if not os.path.lexists(folder):
        return
    tree = os.path.join(folder, "tree")
    removals = [(["find", folder, "-xdev", "-mindepth", "1", "-delete"], child_of_this_run)]
    if os.path.isdir(tree) and not os.path.islink(tree) and os.geteuid() != 0:
        try:
            uid_map, gid_map = tree_ids()
            removals.insert(0, (["find", tree, "-xdev", "-mindepth", "1", "-delete"],
                                lambda: enter_user_namespace(uid_map, gid_map)))
        except Unknown:
            pass
    for command, preexec in removals:
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       preexec_fn=preexec)
    try:
        os.rmdir(folder)
    except OSError:
        pass
    if os.path.lexists(folder):
        print_line("verify-release: %s is left in place: it could not be removed" % shown(folder), sys.stderr)
