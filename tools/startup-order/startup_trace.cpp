// SPDX-License-Identifier: MIT
// Runs a program one instruction at a time under ptrace and prints where
// each instruction it executed in its own image lies: the offset from the
// image's load address, in hexadecimal, once each, sorted.  Unlike an
// emulator, this sees the run as it really is on this machine: the CPU's
// own choice of string functions, and the vDSO that the kernel provides.
//
//   startup-trace PROGRAM        (its standard output goes to /dev/null)

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

struct Image {
    unsigned long start = 0;
    unsigned long end = 0;
};

// The span of the program's own mappings: its file, as the kernel mapped it.
Image image_of(pid_t pid, const std::string& program)
{
    Image image;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode;
        fields >> range >> permissions >> offset >> device >> inode >> std::ws;
        // The path is the rest of the line, spaces and all.
        std::string path;
        std::getline(fields, path);
        if (path != program)
            continue;
        const unsigned long from = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
        const unsigned long to = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
        if (image.start == 0 || from < image.start)
            image.start = from;
        if (to > image.end)
            image.end = to;
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    const std::string program = std::filesystem::canonical(argv[1]).string();

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    int status = 0;
    waitpid(pid, &status, 0);  // stopped at the exec
    if (!WIFSTOPPED(status)) {
        std::fprintf(stderr, "startup-trace: %s did not start\n", program.c_str());
        return 1;
    }
    const Image image = image_of(pid, program);
    std::set<unsigned long> offsets;
    for (;;) {
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, 0) != pid)
            break;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        user_regs_struct registers{};
        ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
        if (registers.rip >= image.start && registers.rip < image.end)
            offsets.insert(registers.rip - image.start);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup-trace: %s did not exit with status 0\n", program.c_str());
        return 1;
    }
    for (const unsigned long offset : offsets)
        std::printf("%lx\n", offset);
    return 0;
}
