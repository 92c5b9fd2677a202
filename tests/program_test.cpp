// SPDX-License-Identifier: MIT
// Runs the real ten-program binaries, the native one directly, the Windows
// one under Wine and the arm64 one under qemu-user, and checks every byte
// they write and the status they end with.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::string first_text = "Ten program dzia\xB3"
                               "a";
const std::string second_text = "Drugi fragment tekstu";

struct Platform {
    std::string name;
    std::vector<std::string> launcher;
    std::string program;
    std::string newline;
    std::vector<std::string> base_environment;
    // A Linux program, directly or under qemu-user, rather than under
    // Wine's emulation of Windows: it has this system's signals, limits and
    // error texts.
    bool native;
};

void PrintTo(const Platform& platform, std::ostream* out)
{
    *out << platform.name << " build, " << platform.program;
}

// Every program the build makes, with what runs it here, from the build's
// one list of platforms.
std::vector<Platform> platforms()
{
    return {
#include "platforms.inc"
    };
}

[[noreturn]] void fail_system(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A file descriptor owned by the harness; opened close-on-exec so that a
// child sees only the three standard streams it is given.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd)
    {
        if (fd_ < 0)
            fail_system("open");
    }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Pipe make_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fail_system("pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

Fd open_file(const char* path, int flags)
{
    return Fd(::open(path, flags | O_CLOEXEC, 0600));
}

Fd anonymous_file()
{
    return open_file(P_tmpdir, O_TMPFILE | O_RDWR);
}

// What the descriptor holds, without waiting for an end of file: a process
// the program leaves behind (Wine's server) may hold the write end open.  A
// terminal hands bytes to its other side a moment later, so a caller may wait
// for at_least bytes, five seconds at most.
std::string drain(int fd, std::size_t at_least = 0)
{
    std::string data;
    char chunk[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const bool waiting = data.size() < at_least && std::chrono::steady_clock::now() < deadline;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, waiting ? 100 : 0) <= 0 || (ready.revents & POLLIN) == 0) {
            if (waiting)
                continue;
            return data;
        }
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return data;
        data.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string file_contents(int fd, off_t offset = 0)
{
    std::string data;
    char chunk[4096];
    for (ssize_t n; (n = ::pread(fd, chunk, sizeof chunk, offset)) > 0; offset += n)
        data.append(chunk, static_cast<std::size_t>(n));
    return data;
}

// Stream slots of a child: a descriptor of the harness's, or one of these.
constexpr int default_stream = -1;  // run() supplies one
constexpr int closed_stream = -2;

// A standard stream set up for one case: the descriptor the child gets,
// and what the harness holds open until the child has run.
struct Stream {
    int fd = default_stream;
    Pipe pipe;
    Fd file;
    std::size_t queued = 0;  // bytes waiting in the pipe for a reader
};

Stream closed()
{
    return {closed_stream, {}, {}, 0};
}

Stream full_device()
{
    Stream s;
    s.file = open_file("/dev/full", O_WRONLY);
    s.fd = s.file.get();
    return s;
}

Stream anonymous_output_file()
{
    Stream s;
    s.file = anonymous_file();
    s.fd = s.file.get();
    return s;
}

Stream pipe_whose_reader_has_gone()
{
    Stream s;
    s.pipe = make_pipe();
    s.pipe.read_end.reset();
    s.fd = s.pipe.write_end.get();
    return s;
}

// Fills a pipe that does not block until it takes no more.
std::size_t fill(const Pipe& pipe)
{
    ::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    std::size_t queued = 0;
    for (ssize_t n; (n = ::write(pipe.write_end.get(), block.data(), block.size())) > 0;)
        queued += static_cast<std::size_t>(n);
    return queued;
}

Stream full_pipe_that_does_not_block()
{
    Stream s;
    s.pipe = make_pipe();
    fill(s.pipe);
    s.fd = s.pipe.write_end.get();
    return s;
}

Stream input_full_of_data_then_its_end()
{
    Stream s;
    s.pipe = make_pipe();
    s.queued = fill(s.pipe);
    s.pipe.write_end.reset();
    s.fd = s.pipe.read_end.get();
    return s;
}

Stream input_that_never_ends()
{
    Stream s;
    s.pipe = make_pipe();
    s.fd = s.pipe.read_end.get();
    return s;
}

struct Child {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    int stdin_fd = default_stream;
    int stdout_fd = default_stream;
    int stderr_fd = default_stream;
    // How the child starts with the signals that a gone reader (SIGPIPE) and
    // a file-size limit (SIGXFSZ) raise.
    enum class Signal { at_default, ignored, blocked };
    Signal sigpipe = Signal::at_default;
    Signal sigxfsz = Signal::ignored;
    std::optional<rlim_t> file_size_limit;
};

// The raw wait status; the child is killed if it has not ended after a
// minute, which no correct run comes near (it guards the harness only).
int run_to_end(const Child& child)
{
    std::vector<char*> argv;
    for (const auto& arg : child.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& var : child.environment)
        envp.push_back(const_cast<char*>(var.c_str()));
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        const int streams[] = {child.stdin_fd, child.stdout_fd, child.stderr_fd};
        for (int target = 0; target < 3; ++target) {
            if (streams[target] < 0)
                ::close(target);
            else if (::dup2(streams[target], target) < 0)
                ::_exit(126);
        }
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const auto& [signal, disposition] : {std::pair{SIGPIPE, child.sigpipe}, {SIGXFSZ, child.sigxfsz}}) {
            ::signal(signal, disposition == Child::Signal::ignored ? SIG_IGN : SIG_DFL);
            if (disposition == Child::Signal::blocked)
                sigaddset(&blocked, signal);
        }
        ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
        if (child.file_size_limit) {
            const rlimit limit{*child.file_size_limit, *child.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not finish within a minute";
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

int exit_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Result {
    int status = 0;
    std::string out;
    std::string err;
};

class ProgramTest : public testing::TestWithParam<Platform> {
protected:
    const Platform& platform() const { return GetParam(); }

    std::string expected_output() const
    {
        return first_text + platform().newline + second_text;
    }

    Child child(std::vector<std::string> args = {}) const
    {
        Child c;
        c.argv = platform().launcher;
        c.argv.push_back(platform().program);
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.environment = platform().base_environment;
        return c;
    }

    // Runs with stdin from /dev/null, stdout and stderr into pipes,
    // unless the caller has set a stream already.
    Result run(Child c) const
    {
        Fd null_in = open_file("/dev/null", O_RDONLY);
        Pipe out = make_pipe();
        Pipe err = make_pipe();
        if (c.stdin_fd == default_stream)
            c.stdin_fd = null_in.get();
        if (c.stdout_fd == default_stream)
            c.stdout_fd = out.write_end.get();
        if (c.stderr_fd == default_stream)
            c.stderr_fd = err.write_end.get();
        Result result;
        result.status = run_to_end(c);
        result.out = drain(out.read_end.get());
        result.err = drain(err.read_end.get());
        return result;
    }

    void expect_success(const Result& result) const
    {
        EXPECT_EQ(exit_code(result.status), 0);
        EXPECT_EQ(result.out, expected_output());
        EXPECT_EQ(result.err, "");
    }

    // The one diagnostic line, in the words of the platform's C library
    // (the Windows runtime's text mode ends it with CR LF).  Without an
    // error, any description will do.
    void expect_write_error(const Result& result, std::optional<int> error) const
    {
        EXPECT_EQ(exit_code(result.status), 1);
        const std::string prefix = "ten-program: write error: ";
        if (error) {
            EXPECT_EQ(result.err, prefix + std::strerror(*error) + platform().newline);
        } else {
            EXPECT_TRUE(std::regex_match(result.err, std::regex(prefix + "[^\r\n]+" + platform().newline)))
                << result.err;
        }
    }
};

TEST_P(ProgramTest, WritesTheTwoTextsExactlyToAPipeAndToAFile)
{
    Result piped = run(child());
    expect_success(piped);

    Fd file = anonymous_file();
    Child to_file = child();
    to_file.stdout_fd = file.get();
    Result filed = run(to_file);
    EXPECT_EQ(exit_code(filed.status), 0);
    EXPECT_EQ(filed.err, "");
    const std::string written = file_contents(file.get());
    EXPECT_EQ(written, expected_output());

    ASSERT_EQ(written.size(), 39 + platform().newline.size());
    EXPECT_EQ(static_cast<unsigned char>(written[16]), 0xB3);
    EXPECT_EQ(written.back(), 'u');
}

TEST_P(ProgramTest, IgnoresItsArguments)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {"--help"},
        {"--version", "-h", "/?"},
        {""},
        {"", "", ""},
        {first_text, "\xC5\x82", "*", "$HOME", "a b"},
        {"-", "--", "-x", "--output=/dev/null"},
        std::vector<std::string>(500, "argument"),
    };
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.empty() ? "" : args.front());
        expect_success(run(child(args)));
    }
}

TEST_P(ProgramTest, NeverReadsOrWaitsForStandardInput)
{
    const struct {
        const char* name;
        Stream (*make_input)();
    } cases[] = {
        {"closed", closed},
        {"full of data, then its end", input_full_of_data_then_its_end},
        {"an open pipe that never ends", input_that_never_ends},
    };
    for (const auto& input_case : cases) {
        SCOPED_TRACE(input_case.name);
        Stream input = input_case.make_input();
        Child c = child();
        c.stdin_fd = input.fd;
        expect_success(run(c));
        if (input.queued > 0) {
            EXPECT_EQ(drain(input.pipe.read_end.get()).size(), input.queued) << "stdin was read";
        }
    }
}

TEST_P(ProgramTest, TheEnvironmentChangesNothing)
{
    const std::vector<std::vector<std::string>> environments = {
        {},
        {"LANG=pl_PL.UTF-8"},
        {"LC_ALL=pl_PL.ISO-8859-2", "LANG=pl_PL.ISO-8859-2"},
        {"LC_ALL=C.UTF-8"},
        {"LC_ALL=ja_JP.SJIS", "LC_CTYPE=ja_JP.SJIS"},
        {"POSIXLY_CORRECT=1", "TERM=dumb", "HOME=/nonexistent"},
    };
    for (const auto& variables : environments) {
        SCOPED_TRACE(variables.empty() ? "empty" : variables.front());
        Child c = child();
        c.environment.insert(c.environment.end(), variables.begin(), variables.end());
        expect_success(run(c));
    }
}

TEST_P(ProgramTest, ATerminalReceivesTheSameBytes)
{
    if (!platform().native)
        GTEST_SKIP() << "Wine puts its own console emulation between the program and a terminal";

    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    Fd terminal = open_file(::ptsname(master.get()), O_RDWR | O_NOCTTY);
    termios raw{};
    ASSERT_EQ(::tcgetattr(terminal.get(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(terminal.get(), TCSANOW, &raw), 0);

    Child c = child();
    c.stdout_fd = terminal.get();
    Result result = run(c);
    terminal.reset();

    EXPECT_EQ(exit_code(result.status), 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(drain(master.get(), expected_output().size()), expected_output());
}

std::string decode_hex_escapes(const std::string& escaped)
{
    std::string bytes;
    for (std::size_t i = 0; i + 4 <= escaped.size(); i += 4)
        bytes.push_back(static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16)));
    return bytes;
}

// The data of each write call in an strace log (made with -y -xx) whose
// descriptor is the pipe with the given inode.  Under Wine the program's
// output reaches that pipe through a descriptor of Wine's choosing, beside
// Wine's own traffic on other pipes.
std::vector<std::string> writes_to_pipe(const std::string& trace_path, ino_t pipe_inode)
{
    const std::regex write_call(
        R"re(^write\(\d+<((?:\\x[0-9a-f]{2})*)>, "((?:\\x[0-9a-f]{2})*)", \d+)re");
    const std::string pipe_name = "pipe:[" + std::to_string(pipe_inode) + "]";
    std::ifstream trace(trace_path);
    std::vector<std::string> writes;
    for (std::string line; std::getline(trace, line);) {
        std::smatch match;
        if (std::regex_search(line, match, write_call) && decode_hex_escapes(match[1]) == pipe_name)
            writes.push_back(decode_hex_escapes(match[2]));
    }
    return writes;
}

TEST_P(ProgramTest, FlushesTheFirstLineBeforeWritingTheSecondText)
{
    if (std::string(STRACE).empty())
        GTEST_SKIP() << "strace was not found when the build was configured";
    Child probe;
    probe.argv = {STRACE, "-qq", "-o", "/dev/null", "--", "/bin/true"};
    if (const Result probed = run(probe); exit_code(probed.status) != 0)
        GTEST_SKIP() << "strace cannot trace a process on this system (qemu-user, for one, gives "
                        "the programs it runs no ptrace): "
                     << probed.err;

    const std::string trace_path =
        testing::TempDir() + "ten-program-trace-" + std::to_string(::getpid());
    Pipe out = make_pipe();
    struct stat pipe_status {};
    ASSERT_EQ(::fstat(out.write_end.get(), &pipe_status), 0);

    Child c = child();
    // Only the process started is traced: it is the program, under Wine
    // too, while services that Wine may start beside it are left alone.
    // Under qemu-user the traced process is qemu, unlike on an arm64
    // kernel: its own calls are there too, but it makes each write of the
    // program as one write of its own, and only writes to this pipe count.
    c.argv.insert(c.argv.begin(), {STRACE, "-qq", "-y", "-xx", "-s", "256", "-e",
                                   "trace=write,writev,pwrite64", "-e", "signal=none", "-o",
                                   trace_path, "--"});
    // A sanitizer build's leak checker refuses to run under ptrace; other
    // builds ignore the setting.
    c.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    c.stdout_fd = out.write_end.get();
    Result result = run(c);
    EXPECT_EQ(exit_code(result.status), 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(drain(out.read_end.get()), expected_output());

    EXPECT_EQ(writes_to_pipe(trace_path, pipe_status.st_ino),
              (std::vector<std::string>{first_text + platform().newline, second_text}));
    std::remove(trace_path.c_str());
}

TEST_P(ProgramTest, ReportsAFailedWriteAndExitsWithOne)
{
    const struct {
        const char* name;
        Stream (*make_output)();
        Child::Signal sigpipe;
        int error;
        bool native_only;
    } cases[] = {
        {"stdout closed", closed, Child::Signal::at_default, EBADF, false},
        {"a full device", full_device, Child::Signal::at_default, ENOSPC, false},
        {"the reader has gone, SIGPIPE ignored", pipe_whose_reader_has_gone, Child::Signal::ignored, EPIPE,
         false},
        {"the reader has gone, SIGPIPE blocked", pipe_whose_reader_has_gone, Child::Signal::blocked, EPIPE,
         false},
        // Wine waits on a full pipe whatever its flags, as Windows does.
        {"a full pipe that does not block", full_pipe_that_does_not_block, Child::Signal::at_default, EAGAIN,
         true},
    };
    for (const auto& failure : cases) {
        if (failure.native_only && !platform().native)
            continue;
        SCOPED_TRACE(failure.name);
        Stream output = failure.make_output();
        Child c = child();
        c.stdout_fd = output.fd;
        c.sigpipe = failure.sigpipe;
        expect_write_error(run(c), failure.error);
    }
}

// The output file starts just short of a file-size limit, so that the
// limit falls where each case wants it.  The limit itself is generous: Wine
// writes files of its own while it starts.
TEST_P(ProgramTest, ReportsAFileSizeLimitAndKeepsWhatWasWritten)
{
    const rlim_t limit = rlim_t{16} << 20;
    const std::size_t first_line = first_text.size() + platform().newline.size();
    const struct {
        const char* name;
        std::size_t room;
    } cases[] = {
        {"inside the first text", 10},
        {"only the second text fails", first_line},
        {"the second text is cut short", first_line + 1},
    };
    for (const auto& limit_case : cases) {
        SCOPED_TRACE(limit_case.name);
        Fd file = anonymous_file();
        const off_t start = static_cast<off_t>(limit - limit_case.room);
        ASSERT_EQ(::lseek(file.get(), start, SEEK_SET), start);
        Child c = child();
        c.stdout_fd = file.get();
        c.file_size_limit = limit;
        // Windows has no file-size limit of its own; what Wine makes of
        // this one is Wine's, not the program's.
        expect_write_error(run(c), platform().native ? std::optional<int>(EFBIG) : std::nullopt);
        EXPECT_EQ(file_contents(file.get(), start), expected_output().substr(0, limit_case.room));
    }
}

// What every Unix tool does when these signals are at their default: the
// system ends it, and it has no chance to say anything.
TEST_P(ProgramTest, EndsByTheSignalWhenSigpipeOrSigxfszIsAtItsDefault)
{
    if (!platform().native)
        GTEST_SKIP() << "Windows has neither signal: there both are ordinary write errors, "
                        "reported with status 1";

    const struct {
        const char* name;
        Stream (*make_output)();
        Child::Signal sigpipe;
        Child::Signal sigxfsz;
        std::optional<rlim_t> file_size_limit;
        int signal;
    } cases[] = {
        {"the reader has gone", pipe_whose_reader_has_gone, Child::Signal::at_default, Child::Signal::ignored,
         std::nullopt, SIGPIPE},
        {"a file-size limit", anonymous_output_file, Child::Signal::ignored, Child::Signal::at_default, 10,
         SIGXFSZ},
    };
    for (const auto& ending : cases) {
        SCOPED_TRACE(ending.name);
        Stream output = ending.make_output();
        Child c = child();
        c.stdout_fd = output.fd;
        c.sigpipe = ending.sigpipe;
        c.sigxfsz = ending.sigxfsz;
        c.file_size_limit = ending.file_size_limit;
        Result result = run(c);
        ASSERT_TRUE(WIFSIGNALED(result.status)) << "wait status " << result.status;
        EXPECT_EQ(WTERMSIG(result.status), ending.signal);
        EXPECT_EQ(result.err, "");
        if (ending.file_size_limit) {
            EXPECT_EQ(file_contents(output.file.get()), first_text.substr(0, *ending.file_size_limit));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgramTest, testing::ValuesIn(platforms()),
                         [](const testing::TestParamInfo<Platform>& info) {
                             return info.param.name;
                         });

}  // namespace
