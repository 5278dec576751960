// Running a built program as a user would, and reading what it left.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// Stops the running test when a helper's step fails: GoogleTest reports the exception, where an
// ASSERT in a helper would only return from the helper and let the test run on.
inline void require(bool holds, const std::string& what) {
    if (!holds) {
        throw std::runtime_error(what);
    }
}

// How the system's text files end their lines: "\r\n" on Windows, "\n" elsewhere.
extern const char line_end[];

struct run_options {
    run_options(std::string directory = ".") : dir(std::move(directory)) {}

    std::string dir;            // working directory of the child
    mode_t umask = 022;         // file-creation mask of the child
    std::string stdout_path;    // when set, standard output goes to this file instead
    bool stdout_append = false; // ... opened for appending, as the shell's >> does
    long file_size_limit = -1;  // when >= 0, RLIMIT_FSIZE in bytes (SIGXFSZ as the shell has it)
    bool unprivileged = false;  // run as nobody when the tests run as root (exit 126: cannot;
                                // unprivileged_skip says why)
    bool no_terminal = false;   // in a session of its own, with no controlling terminal
    long thread_limit = -1;     // when >= 0, RLIMIT_NPROC, set once the child is the user it
                                // runs as, so that the system makes it no thread (POSIX)
    std::string stdin_path;     // when set, standard input comes from this file
    // The child's whole environment, "NAME=VALUE" each: nothing else of the test's own (on
    // Windows only SystemRoot besides, without which a process cannot start).
    std::vector<std::string> environment;
};

struct run_result {
    int status = -1; // exit status, or -1 if the child did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out;
    std::string err;
    std::string raw_out; // standard output as written; out has CR LF made LF on Windows
};

// A started child: its process id and the read ends of its standard output and error.
struct child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    void* process = nullptr; // Windows: the process's handle
};

// Starts program with exactly argv as its argument vector (argv[0] included; empty means
// an argument vector with no element at all) and options.environment as its environment.
child start(const std::string& program, const std::vector<std::string>& argv,
            const run_options& options = {});

// Collects what the child wrote until it ends, and how it ended.
run_result finish(child& c);

// The processor time that the running child has used so far, in seconds.
double cpu_seconds(const child& c);

// start, then finish.
run_result run(const std::string& program, const std::vector<std::string>& argv,
               const run_options& options = {});

// Why a run as nobody (exit 126) could not start program, and what to do: the first folder on
// its path that other users may not enter (a 0700 home, say), for a skipped test to show.
std::string unprivileged_skip(const std::string& program);

// A fresh directory, removed with its contents when the object goes.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Whole contents of a file as text (CR LF read as LF on Windows); throws if it cannot be read.
std::string read_file(const std::string& path);
std::string read_bytes(const std::string& path); // as stored
void write_file(const std::string& path, const std::string& text, mode_t mode);
bool exists(const std::string& path);
std::vector<std::string> names_in(const std::string& dir); // sorted, hidden ones included
mode_t mode_of(const std::string& path);                   // permission bits only
// Whether files have POSIX permission bits here (not on Windows): checks of mode_of are made
// only where they can hold.
extern const bool posix_modes;
