# SPDX-License-Identifier: MIT
"""The rebuild's build, in bubblewrap: as nobody, or as the user, in a
user namespace of its own with no capability and every namespace its own,
a session with no terminal, the tree read-only, its only writable folders
bounded tmpfs, each process within limits, the calls it has no need of
refused by a seccomp filter, and given the source archive and, for a
signed release, the programs' Authenticode signatures, and nothing else of
the download.  Its files are compared, as the build's user, through the
sandbox's own root, one name at a time, never through a symlink, only as
regular files, and no further than the published ones."""

import errno
import json
import os
import shlex
import shutil
import subprocess
import time

from facts import Unknown
from verify_release import rebuild_recipe
from verify_release.bounded_folder import FILE_LIMIT, blocks, open_regular
from verify_release.checksums import SUMS
from verify_release.processes import NOBODY, Tail, as_nobody, child_of_this_run, follow, start
from verify_release.report import Report, one_line, why
from verify_release.zip_members import SIGNATURES

# The package command, every platform of the release, takes a few minutes
# on one core; this leaves several times that.
BUILD_TIME_LIMIT = 60 * 60
# The compilers and linkers use a few hundred MB of address space each.
BUILD_MEMORY_LIMIT = 2 << 30
# ninja's one process per core and what each compiler runs, on a machine
# of many cores; a fork bomb stops here.
BUILD_PROCESS_LIMIT = 512
# The build's folder and /tmp, each a tmpfs: every platform's build, its
# packages and their staging take about 200 MB.
BUILD_DISK_LIMIT = 2 << 30
BUILD_SHM_LIMIT = 64 << 20
# Where the build runs in the sandbox; its release lands where its plan
# says, in BUILD.
REBUILD, BUILD = "/rebuild", "/rebuild/build"
PLAN_LIMIT = 1 << 20

# The build's namespaces and user: every one its own, so that the build
# reaches no host network, IPC, PID or terminal, and makes none of its own.
SANDBOX = ["bwrap", "--unshare-all", "--unshare-user", "--die-with-parent", "--new-session", "--disable-userns",
           "--uid", str(NOBODY), "--gid", str(NOBODY)]
# What the build may not call, refused with EPERM: a compiler, a linker
# and the package command need none of these.  The kernel's newest and
# least tried interfaces (io_uring, bpf, perf_event_open, userfaultfd);
# reading or steering another process (ptrace, process_vm_*), the sandbox's
# first process among them, whose root the host reads the output through;
# the kernel's keyrings, which outlive the build; loading modules or
# kernels; and any mount.  memfd_create too: memory no tmpfs limit bounds.
REFUSED_CALLS = (
    "io_uring_setup", "io_uring_enter", "io_uring_register", "bpf", "perf_event_open", "userfaultfd",
    "ptrace", "process_vm_readv", "process_vm_writev",
    "keyctl", "add_key", "request_key",
    "init_module", "finit_module", "delete_module", "kexec_load", "kexec_file_load",
    "mount", "umount2", "pivot_root", "move_mount", "open_tree", "fsopen", "fsconfig", "fsmount", "fspick",
    "mount_setattr",
    "memfd_create", "memfd_secret")

# Runs in the sandbox: the rebuild recipe, the settings its configure's
# last arguments, whose status goes to the host's pipe; then it waits, so
# that its files stay where the host reads them, until the host ends the
# sandbox.
IN_SANDBOX = r'''
status_fd=$1
shift
{unpack} &&
    {configure} "$@" &&
    {package}
echo "$?" >&"$status_fd"
eval "exec $status_fd>&-"
exec sleep infinity </dev/null >/dev/null 2>&1
'''


def in_sandbox_script(release_name):
    configure, package = rebuild_recipe.build_commands("cmake", "%s/%s" % (REBUILD, release_name), BUILD,
                                                       "Ninja", [])
    return IN_SANDBOX.format(unpack=shlex.join(rebuild_recipe.unpack("source.tar.gz", REBUILD)),
                             configure=shlex.join(configure), package=shlex.join(package))


def seccomp_filter(path):
    """REFUSED_CALLS as a seccomp program, in PATH, for bubblewrap's
    --seccomp; a call of another architecture's table kills the caller."""
    try:
        import seccomp
    except ImportError:
        raise Unknown("libseccomp's Python module, which makes the build's filter of calls, is not installed "
                      "(Debian's python3-seccomp package)")
    program = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    for call in REFUSED_CALLS:
        try:
            program.add_rule(seccomp.ERRNO(errno.EPERM), call)
        except (RuntimeError, ValueError) as error:
            raise Unknown("libseccomp cannot refuse %s here (%s)" % (call, error))
    with open(path, "wb") as out:
        program.export_bpf(out)


def in_chroot():
    """Whether this process's root is not that of the machine (or of the
    container it runs in): init's root is another, or, where init's may
    not be looked at, no mount is at this root."""
    try:
        root, init_root = os.stat("/"), os.stat("/proc/1/root")
        return (root.st_dev, root.st_ino) != (init_root.st_dev, init_root.st_ino)
    except OSError:
        pass
    try:
        with open("/proc/self/mountinfo", "rb") as mounts:
            return not any(line.split(b" ")[4:5] == [b"/"] for line in mounts)
    except OSError:
        return False


def sandbox_problem():
    """Why the build's sandbox cannot be made on this machine, or None:
    asked of bubblewrap itself, as the build's user, before any tree is
    made for it."""
    if not shutil.which("bwrap"):
        return "bubblewrap, in which the build runs, is not installed (Debian's bubblewrap package)"
    try:
        result = subprocess.run(SANDBOX + ["--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--", "true"],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                preexec_fn=child_of_this_run, **as_nobody())
    except (OSError, subprocess.SubprocessError) as error:
        return "bubblewrap could not be run (%s)" % one_line(str(error))
    if result.returncode == 0:
        return None
    problem = "bubblewrap cannot make the build's sandbox here (%s)" % one_line(result.stderr or result.stdout)
    if in_chroot():
        problem += ("; this process is in a chroot, and Linux gives no process in a chroot the user namespace "
                    "the sandbox needs: run it outside the chroot, or in a container with a root of its own")
    elif b"mount proc" in result.stderr:
        problem += ("; Linux lets a sandbox mount its own /proc only where this one is not partly covered, "
                    "as a container's often is: run it outside the container, or in one whose /proc "
                    "is whole")
    return problem


def sandbox_command(plan, signatures, info_fd, status_fd, seccomp_fd):
    """bubblewrap's command for the build: the tree read-only, its only
    writable folders tmpfs, each process within the limits."""
    command = SANDBOX + ["--hostname", "rebuild", "--seccomp", str(seccomp_fd),
               "--ro-bind", plan["tree"], "/", "--dev", "/dev", "--proc", "/proc",
               "--size", str(BUILD_SHM_LIMIT), "--tmpfs", "/dev/shm",
               "--size", str(BUILD_DISK_LIMIT), "--tmpfs", "/tmp",
               "--size", str(BUILD_DISK_LIMIT), "--tmpfs", REBUILD,
               # bubblewrap finds a bind's source by its path from /.
               "--ro-bind", os.path.abspath(plan["source"]), REBUILD + "/source.tar.gz"]
    configure = list(plan["settings"])
    if signatures:
        # Beside the source, not in it: what a tree unpacked from a source
        # archive holds goes into the source archive it makes.
        command += ["--ro-bind", os.path.abspath(signatures), REBUILD + "/signatures"]
        configure.append("-DTEN_PROGRAM_SIGNED_RELEASE=%s/signatures" % REBUILD)
    command += ["--chdir", REBUILD, "--clearenv", "--setenv", "HOME", REBUILD,
                "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "LANG", "C.UTF-8", "--info-fd", str(info_fd), "--",
                "prlimit", "--as=%d" % BUILD_MEMORY_LIMIT, "--nproc=%d" % BUILD_PROCESS_LIMIT,
                "--fsize=%d" % FILE_LIMIT, "--core=0", "--",
                "sh", "-c", in_sandbox_script(plan["release"]), "sh", str(status_fd)] + configure
    return command


def build_and_compare(plan, report):
    """Builds the release again in the sandbox and folds the comparison
    into each file's verdict: the report, and whether it could be done."""
    report = Report(**report)
    signatures = None
    if plan["authenticode_signed"]:
        signatures = SIGNATURES
        os.makedirs(signatures, exist_ok=True)
    try:
        seccomp_filter("calls-refused.bpf")
    except Unknown as failure:
        report.notes.append("--rebuild: %s" % failure)
        return vars(report), False
    problem, status, compared, tail = build_in_sandbox(plan, signatures)
    if problem:
        report.notes.append("--rebuild: %s (%s)" % (problem, tail))
        return vars(report), False
    if status != "0" or compared is None:
        report.notes.append("--rebuild: the package command failed in the %s tree (status %s; %s)"
                            % (plan["codename"], one_line(status, 16), tail))
        return vars(report), False
    for name, same, text in compared:
        verdict, before = report.verdicts.get(name, ["ok", ""])
        report.set(name, verdict if same else "FAILED", (before + "; " if before else "") + text)
    return vars(report), True


def build_in_sandbox(plan, signatures):
    """(why the build could not be had, or None; the status it ended with;
    the comparison of its files, when it ended well; the end of its
    output)."""
    seccomp_fd = os.open("calls-refused.bpf", os.O_RDONLY)
    info_read, info_write = os.pipe()
    status_read, status_write = os.pipe()
    tail = Tail()
    problem = compared = proc = None
    process = start(sandbox_command(plan, signatures, info_write, status_write, seccomp_fd),
                    pass_fds=(info_write, status_write, seccomp_fd))
    for fd in (info_write, status_write, seccomp_fd):
        os.close(fd)
    deadline = time.monotonic() + BUILD_TIME_LIMIT
    timed_out = "the build did not end within %d seconds, and was stopped" % BUILD_TIME_LIMIT
    # What bubblewrap says of the sandbox, then what the build says of its
    # end, whose files are read under the sandbox's root, held from its
    # start.
    info, ended = {info_read: b""}, {status_read: b""}
    status = ""
    try:
        if not follow(process, deadline, tail, info):
            problem = timed_out
        else:
            try:
                child = int(json.loads(info[info_read].decode("utf-8", "replace"))["child-pid"])
                proc = os.open("/proc/%d" % child, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            except (ValueError, KeyError, TypeError, OSError) as error:
                problem = "bubblewrap did not start the build (%s)" % why(error)
        # The status's line ends the build: a process it left behind may
        # hold the pipe open to the deadline.
        if problem is None and not follow(process, deadline, tail, ended, lambda text: text.endswith(b"\n")):
            problem = timed_out
        status = ended[status_read].strip().decode("ascii", "replace")
        if problem is None and not status:
            problem = "the build ended before it said how"
        if problem is None and status == "0":
            compared = compare(proc, plan)
    finally:
        if proc is not None:
            os.close(proc)
        process.kill()
        process.wait()
        process.stdout.close()
        os.close(info_read)
        os.close(status_read)
    return problem, status, compared, tail


def compare(proc, plan):
    """[(name, same, what the rebuild made of it)] for each listed file and
    SHA256SUMS, each rebuilt one opened under the sandbox's root (PROC, its
    /proc folder) one name at a time, never through a symlink, only as a
    regular file, and read no further than the published one."""
    compared = []
    try:
        folder = os.open("root", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC, dir_fd=proc)
        for part in ("rebuild", "build", rebuilt_release_folder(folder)):
            inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
            os.close(folder)
            folder = inner
    except (OSError, Unknown) as error:
        return [(name, False, "the rebuild made no folder of packages (%s)" % getattr(error, "strerror", error))
                for name in sorted(plan["copies"]) + [SUMS]]
    try:
        published = dict(plan["copies"], **{SUMS: SUMS})
        for name in sorted(published):
            compared.append((name,) + compare_one(published[name], name, folder))
    finally:
        os.close(folder)
    return compared


def rebuilt_release_folder(root):
    """The name of the folder the rebuild's package step makes the release
    in, as its build's plan names it, read under the sandbox's root ROOT
    (a descriptor) one name at a time, never through a symlink: a folder of
    BUILD, and nothing else, whatever the plan says."""
    folder = os.open("rebuild", os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=root)
    try:
        inner = os.open("build", os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
        os.close(folder)
        folder = inner
        fd, _ = open_regular("package-plan.json", folder, PLAN_LIMIT)
        try:
            text = b"".join(blocks(fd, PLAN_LIMIT))
        finally:
            os.close(fd)
    finally:
        os.close(folder)
    try:
        output = json.loads(text).get("output")
    except (ValueError, AttributeError):
        output = None
    if not isinstance(output, str) or os.path.dirname(output) != BUILD \
            or os.path.basename(output) in ("", ".", ".."):
        raise Unknown("its plan names no release folder in %s" % BUILD)
    return os.path.basename(output)


def compare_one(published, name, folder):
    size = os.stat(published).st_size
    try:
        fd, rebuilt_size = open_regular(name, folder, size)
    except Unknown as failure:
        text = str(failure)
        if text == "is not in the folder":
            return False, "the rebuild did not make it"
        return False, "what the rebuild made of it %s" % text.replace("so it is not read", "so it is not compared")
    try:
        if rebuilt_size != size:
            return False, "rebuilt different (%d bytes, not %d)" % (rebuilt_size, size)
        with open(published, "rb") as one:
            for block in blocks(fd, size):
                if one.read(len(block)) != block:
                    return False, "rebuilt different"
            if one.read(1):
                return False, "rebuilt different"
    except Unknown as failure:
        return False, "what the rebuild made of it %s" % failure
    finally:
        os.close(fd)
    return True, "rebuilt the same"
