// SPDX-License-Identifier: MIT
// Measures what one run of ten-program costs from exec to exit, side by side
// with two references: the floor (a static C program making the same two
// write calls), the bare floor (the same two calls with no C library at
// all: the cost of a process start itself) and the C peer (stdio, linked
// dynamically).  And what the measurement's own error is: a second copy of
// the floor, measured as another program would be, whose ratio to the
// floor would be 1.00 if the benchmark had none.
//
//   startup-bench [--runs N]   spawn-and-wait, each round running them all
//                              in an order of its own, drawn at random,
//                              output to /dev/null; then each one's
//                              peak memory.  Runs fresh copies of them
//                              all, made alike: a file the linker wrote in
//                              scattered pieces sits in the page cache in
//                              single pages, one written at once in large
//                              folios, and starts a tenth faster.
//   startup-bench --callgrind  user-space instructions of one run of each,
//                              counted by valgrind, repeatable where time is not
//   --program PATH             measures PATH in place of ten-program
//   --unordered                also measures ten-program linked without its
//                              start-up order, to show what the order gains

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each program starts with no environment at all.  glibc reads every
// variable at start-up, looking for its tunables: with a shell's fifty
// variables the C floor runs 45,000 instructions, with none 17,000, and
// starts about 10 us later.  The figures should not depend on who runs the
// benchmark, or from where.
char* no_environment[] = {nullptr};

struct Subject {
    const char* name;
    std::string path;
};

std::vector<Subject> subjects = {
    {"bare floor", BARE_FLOOR_PROGRAM},
    {"floor", FLOOR_PROGRAM},
    {"floor again", FLOOR_PROGRAM},
    {"C peer", PEER_PROGRAM},
    {"ten-program", TEN_PROGRAM},
};

// Where each stands in subjects; any further ones follow.
constexpr std::size_t bare_floor = 0, c_floor = 1, floor_again = 2, c_peer = 3, measured = 4;

// How far the floor's copy may come out from the floor before the
// benchmark's figures say more about its error than about the programs.
constexpr double trusted_error = 0.005;

struct Sample {
    double seconds;
    long minor_faults;
};

// Spawns argv with stdin from and stdout to /dev/null and no environment,
// and waits for it; stderr goes wherever the benchmark's own goes.
int spawn_and_wait(const std::vector<const char*>& argv, rusage& usage)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const char* arg : argv)
        args.push_back(const_cast<char*>(arg));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), no_environment);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(error));
    int status = 0;
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("wait4 failed");
    return status;
}

Sample run_once(const Subject& subject)
{
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    const int status = spawn_and_wait({subject.path.c_str()}, usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(subject.name) + " did not exit with status 0");
    return {elapsed.count(), usage.ru_minflt};
}

// The peak resident set of the program's own image.  The kernel's
// ru_maxrss would also count the spawning process, whose memory the child
// shares until it execs, so the child is stopped just before it exits and
// its high-water mark read from /proc.  Where the system lets no process be
// traced (qemu-user gives its programs no ptrace) there is no figure: -1.
long peak_rss_kib(const Subject& subject)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        raise(SIGSTOP);
        execle(subject.path.c_str(), subject.path.c_str(), static_cast<char*>(nullptr), no_environment);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status))
        return -1;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC) != 0 ||
        ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    long peak = -1;
    while (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(proc, line);)
                if (line.rfind("VmHWM:", 0) == 0)
                    peak = std::stol(line.substr(6));
        }
        const int signal = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
        ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    if (peak < 0)
        throw std::runtime_error(std::string("no peak memory read for ") + subject.name);
    return peak;
}

template <typename T>
T median(std::vector<T> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

// Copies of the subjects in a private folder, each written with a single
// write, as an installer would; removed again when done.
class StagedCopies {
public:
    StagedCopies()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "startup-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder for the copies");
        folder_ = pattern;
        int number = 0;
        for (Subject& subject : subjects) {
            std::ifstream in(subject.path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            // Numbered, as the floor is copied twice.
            const std::string name =
                std::to_string(number++) + "-" + std::filesystem::path(subject.path).filename().string();
            const std::string copy = (folder_ / name).string();
            const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
            if (!in || fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                throw std::runtime_error("cannot copy " + subject.path);
            close(fd);
            subject.path = copy;
        }
    }
    StagedCopies(const StagedCopies&) = delete;
    StagedCopies& operator=(const StagedCopies&) = delete;
    ~StagedCopies() { std::filesystem::remove_all(folder_); }

private:
    std::filesystem::path folder_;
};

// Each round runs the programs in an order of its own, drawn at random
// from a fixed seed, so that a run can be repeated.  What ran just before
// a program, and before that, moves its time by about a percent, so each
// must meet every history alike, at any distance and across the rounds'
// boundaries.  A Williams design balances only the one straight before,
// within a round: the floor's copy, the same bytes, came out 1.5% slower
// than the floor in it, in every fifth of every run.
std::vector<std::size_t> shuffled_order(std::size_t count, std::mt19937& random)
{
    std::vector<std::size_t> order(count);
    for (std::size_t place = 0; place < count; ++place)
        order[place] = place;
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

double median_seconds(const std::vector<Sample>& samples, std::size_t first, std::size_t last)
{
    std::vector<double> seconds;
    for (std::size_t i = first; i < last; ++i)
        seconds.push_back(samples[i].seconds);
    return median(seconds);
}

void measure_wall_time(int runs)
{
    const StagedCopies copies;
    const std::size_t count = subjects.size();
    std::vector<std::vector<Sample>> samples(count);
    for (const Subject& subject : subjects)
        run_once(subject);  // warms the page cache
    std::mt19937 random(1);
    for (int round = 0; round < runs; ++round)
        for (const std::size_t i : shuffled_order(count, random))
            samples[i].push_back(run_once(subjects[i]));

    std::vector<double> medians;
    for (const auto& subject_samples : samples)
        medians.push_back(median_seconds(subject_samples, 0, subject_samples.size()));

    std::printf("%d runs each, interleaved in shuffled rounds, output to /dev/null\n\n", runs);
    std::printf("%-12s %12s %9s %9s %9s %13s %14s\n", "program", "median (us)", "vs bare", "vs floor",
                "vs peer", "minor faults", "peak RSS (KiB)");
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<long> faults;
        for (const Sample& sample : samples[i])
            faults.push_back(sample.minor_faults);
        const long peak = peak_rss_kib(subjects[i]);
        std::printf("%-12s %12.1f %9.3f %9.3f %9.3f %13ld %14s\n", subjects[i].name, medians[i] * 1e6,
                    medians[i] / medians[bare_floor], medians[i] / medians[c_floor],
                    medians[i] / medians[c_peer], median(faults),
                    peak < 0 ? "n/a" : std::to_string(peak).c_str());
    }

    // The same ratios in each fifth of the rounds: how far a figure moves
    // within the run, beside the error the floor's copy shows.
    const std::size_t blocks = samples[c_floor].size() >= 50 ? 5 : 1;
    const std::size_t block_size = samples[c_floor].size() / blocks;
    std::printf("\nvs floor, in each fifth of the rounds:\n");
    for (std::size_t i = 0; i < count; ++i) {
        if (i == c_floor)
            continue;
        std::printf("%-12s", subjects[i].name);
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::size_t first = block * block_size, last = first + block_size;
            std::printf(" %6.3f", median_seconds(samples[i], first, last) /
                                      median_seconds(samples[c_floor], first, last));
        }
        std::printf("\n");
    }

    const double error = medians[floor_again] / medians[c_floor];
    std::printf("\nA/A: the floor against its own copy: %.3f\n", error);
    if (error < 1.0 - trusted_error || error > 1.0 + trusted_error) {
        std::printf("The A/A ratio is outside 1.00 +/- %.3f: these figures are not to be trusted; "
                    "measure again on a quieter machine, or with more runs.\n",
                    trusted_error);
        std::fprintf(stderr, "startup-bench: A/A ratio %.3f is outside 1.00 +/- %.3f: the figures are not to be trusted\n",
                     error, trusted_error);
    } else {
        std::printf("Within 1.00 +/- %.3f: a ratio further than that from another is a difference the benchmark "
                    "can see.\n",
                    trusted_error);
    }
}

long callgrind_instructions(const Subject& subject)
{
    const std::string log = "/tmp/startup-bench-callgrind-" + std::to_string(getpid());
    const std::string log_option = "--log-file=" + log;
    rusage usage{};
    spawn_and_wait({VALGRIND, "--tool=callgrind", "--callgrind-out-file=/dev/null",
                    log_option.c_str(), subject.path.c_str()},
                   usage);

    std::FILE* file = std::fopen(log.c_str(), "r");
    if (file == nullptr)
        throw std::runtime_error("valgrind wrote no log");
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    std::fclose(file);
    std::remove(log.c_str());

    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"(Collected : (\d+))")))
        throw std::runtime_error("no instruction count in valgrind's log:\n" + text);
    return std::stol(match[1]);
}

void count_instructions()
{
    std::printf("user-space instructions per run (valgrind --tool=callgrind)\n\n");
    std::printf("%-12s %12s %9s %9s\n", "program", "instructions", "vs bare", "vs floor");
    std::vector<long> counts;
    for (const Subject& subject : subjects)
        counts.push_back(callgrind_instructions(subject));
    for (std::size_t i = 0; i < counts.size(); ++i)
        std::printf("%-12s %12ld %9.2f %9.2f\n", subjects[i].name, counts[i],
                    static_cast<double>(counts[i]) / static_cast<double>(counts[bare_floor]),
                    static_cast<double>(counts[i]) / static_cast<double>(counts[c_floor]));
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 2000;
    bool callgrind = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--callgrind") {
            callgrind = true;
        } else if (arg == "--program" && i + 1 < argc) {
            subjects[measured].path = argv[++i];
        } else if (arg == "--unordered") {
#ifdef UNORDERED_PROGRAM
            subjects.push_back({"unordered", UNORDERED_PROGRAM});
#else
            // Where no order applies there is nothing to compare with; the
            // rest is measured all the same.
            std::fprintf(stderr,
                         "%s: --unordered: no start-up order applies to this build, so there is no "
                         "unordered program to compare\n",
                         argv[0]);
#endif
        } else {
            std::fprintf(stderr, "usage: %s [--runs N | --callgrind] [--program PATH] [--unordered]\n",
                         argv[0]);
            return 2;
        }
    }
    if (runs < 1) {
        std::fprintf(stderr, "%s: --runs needs a positive count\n", argv[0]);
        return 2;
    }

    try {
        if (callgrind)
            count_instructions();
        else
            measure_wall_time(runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
