/*
 * Forks a child, applies the options in it, gathers its output through two pipes, and gives the
 * tests helpers for the files it leaves. Control runs from start, which does its preparation
 * before the fork, to exec_child, which applies the options in a fixed order and then becomes the
 * program. The caller holds a child with the read ends of both pipes; finish must follow to empty
 * them, reap the process and reset the struct. A failed pipe or fork throws in the parent, while a
 * setup step checked in the child shows only as exit status 126 or 127.
 */
#include "process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads errno on entry, so it belongs straight after the call that failed.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(const std::string& program, char* const argv[], const run_options& o,
                             int out_fd, int err_fd) {
    // Both files are opened before the change of user and folder below, so a relative path starts
    // from the test's own working directory.
    if (!o.stdin_path.empty()) {
        const int fd = ::open(o.stdin_path.c_str(), O_RDONLY);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) {
            // _exit rather than exit: the child has a copy of the parent's statics, and running
            // their destructors would remove the folder of program copies that the parent still
            // uses.
            _exit(126);
        }
    }
    if (o.no_terminal && ::setsid() < 0) {
        _exit(126);
    }
    if (!o.stdout_path.empty()) {
        // With neither O_CREAT nor O_TRUNC, the file has to exist, and without O_APPEND writing
        // starts over its first bytes.
        const int fd = ::open(o.stdout_path.c_str(), O_WRONLY | (o.stdout_append ? O_APPEND : 0));
        if (fd < 0) {
            _exit(126);
        }
        // The pipe's own write end then closes at exec, so the parent reads end of file and
        // result.out stays empty.
        out_fd = fd;
    }
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::umask(o.umask);
    if (o.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(o.file_size_limit),
                           static_cast<rlim_t>(o.file_size_limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL); // as a shell's ulimit -f leaves it: the program must cope
    }
    // Room for a long argument list: the kernel allows a quarter of the stack limit.
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0) {
        // A process may raise its soft limit to the hard one without privilege. Under a soft limit
        // of 8 MiB, arguments and environment would get about 2 MiB.
        stack.rlim_cur = stack.rlim_max;
        ::setrlimit(RLIMIT_STACK, &stack);
    }
    // Permissions only hold for a user who is not root.
    constexpr uid_t nobody = 65534;
    // The groups go before the user, since setuid gives up the right to change them. Without root
    // the step is skipped and the program runs as the current user.
    if (o.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
        _exit(126);
    }
    if (o.thread_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(o.thread_limit),
                           static_cast<rlim_t>(o.thread_limit)};
        ::setrlimit(RLIMIT_NPROC, &limit);
    }
    // Entered as the final user, so a folder closed to that user ends in 126. A relative program
    // path is looked up from here.
    if (::chdir(o.dir.c_str()) != 0) {
        _exit(126);
    }
    std::vector<char*> envp;
    for (const std::string& entry : o.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv, envp.data());
    // Reached only when execve fails, and told apart as a shell does: 126 for no permission, 127
    // for the rest.
    _exit(errno == EACCES ? 126 : 127);
}

// A copy of program that nobody may run, in a folder under the system's temporaries that every
// user may enter: the build's own folder may sit in a home that others cannot (root's, 0700).
// One copy per program for the process's life, removed when the tests end.
std::string runnable_by_anyone(const std::string& program) {
    struct copies {
        std::string folder;
        std::map<std::string, std::string> made;
        ~copies() {
            std::error_code ignored;
            if (!folder.empty()) {
                std::filesystem::remove_all(folder, ignored);
            }
        }
    };
    static copies held;
    if (held.folder.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rsaencrypt-programs-XXXXXX").string();
        // mkdtemp fills in the pattern in place and makes the folder 0700, so the chmod is what
        // lets other users enter. On failure the caller gets the original path back.
        if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
            return program;
        }
        held.folder = pattern;
    }
    // The lookup inserts an empty entry, so size() already counts this program: the first copy is
    // named 1-prog, a second program's 2-prog. An entry left empty by a failed copy is tried again
    // on the next call.
    auto& copy = held.made[program];
    if (copy.empty()) {
        const std::string to = held.folder + "/" + std::to_string(held.made.size()) + "-" +
                               std::filesystem::path(program).filename().string();
        std::error_code failed;
        std::filesystem::copy_file(program, to, failed);
        if (failed || ::chmod(to.c_str(), 0755) != 0) {
            return program;
        }
        copy = to;
    }
    return copy;
}

} // namespace

std::string unprivileged_skip(const std::string& program) {
    std::string folder = program.substr(0, program.rfind('/'));
    std::string closed;
    // Walks upwards: for /root/build/prog it checks /root/build, then /root, and stops at the
    // empty string.
    for (; !folder.empty(); folder = folder.substr(0, folder.rfind('/'))) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
            closed = folder; // the outermost such folder is the one to open or leave
        }
    }
    if (closed.empty()) {
        return "the user nobody cannot run " + program;
    }
    return "the user nobody cannot run " + program + ": other users may not enter " + closed +
           "; build in a folder they may enter (chmod o+x " + closed +
           ", or a clone under /tmp), or run the tests as a user other than root";
}

child start(const std::string& program, const std::vector<std::string>& argv,
            const run_options& options) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execve finds the end of the vector by this null pointer; an empty argv leaves it as the sole
    // element.
    args.push_back(nullptr);

    std::array<int, 2> out{}, err{};
    // O_CLOEXEC keeps the pipe ends out of the program; the copies dup2 makes on descriptors 1 and
    // 2 do not carry the flag. The parent must close its write ends after the fork, or finish
    // would never see end of file.
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe");
    }
    // Chosen before the fork: the copy is made at most once, in the parent.
    const std::string runs = options.unprivileged && ::geteuid() == 0 && program.front() == '/'
                                 ? runnable_by_anyone(program)
                                 : program;
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw_errno("fork");
    }
    if (pid == 0) {
        exec_child(runs, args.data(), options, out[1], err[1]);
    }
    ::close(out[1]);
    ::close(err[1]);
    return child{pid, out[0], err[0]};
}

run_result finish(child& c) {
    // Drain both pipes together so that neither can fill up and stall the child.
    run_result result;
    std::array<pollfd, 2> fds{pollfd{c.out, POLLIN, 0}, pollfd{c.err, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno("poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // poll skips a negative descriptor and clears its revents, so a pipe closed below is
            // passed over. A hang-up sets revents even though only POLLIN was asked for.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // End of file and a real read error both close the pipe; an interrupted read is
                // left for the next round.
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }

    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw_errno("waitpid");
        }
    }
    // The pid is reaped and the descriptors are closed, so the caller must not keep numbers the
    // system may give out again.
    c = child{};
    result.raw_out = result.out;
    // Exit 3 gives status 3 and signal 0; death by SIGXFSZ gives status -1 and that signal's
    // number.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

double cpu_seconds(const child& c) {
    // /proc/PID/stat: the name in parentheses, then fields from the state on; user and system
    // time are the 12th and 13th after it, in clock ticks.
    std::ifstream stat("/proc/" + std::to_string(c.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last ')' is sought because the name may itself hold spaces or parentheses. If the file
    // could not be read, rfind gives npos, npos + 1 wraps to 0, and the result is 0 seconds.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        // With 100 ticks a second, 150 user and 50 system ticks come to 2.0 seconds.
        ticks += i >= 12 ? std::atol(field.c_str()) : 0;
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

run_result run(const std::string& program, const std::vector<std::string>& argv,
               const run_options& options) {
    child c = start(program, argv, options);
    return finish(c);
}

temp_dir::temp_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "rsaencrypt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw_errno("mkdtemp");
    }
    path_ = pattern;
}

temp_dir::~temp_dir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_bytes(const std::string& path) {
    return read_file(path);
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the text is written before
    // chmod; chmod sets the mode exactly, whatever the umask.
    std::ofstream(path, std::ios::binary) << text;
    if (::chmod(path.c_str(), mode) != 0) {
        throw_errno("chmod " + path);
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const bool posix_modes = true;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw_errno("stat " + path);
    }
    // Drops the file type and keeps set-id and sticky bits: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

const char line_end[] = "\n";
