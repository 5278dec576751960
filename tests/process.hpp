// Running a built program as a user would, and reading what it left.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct run_options {
    run_options(std::string directory = ".") : dir(std::move(directory)) {}

    std::string dir;           // working directory of the child
    mode_t umask = 022;        // file-creation mask of the child
    std::string stdout_path;   // when set, standard output goes to this file instead
    long file_size_limit = -1; // when >= 0, RLIMIT_FSIZE in bytes (SIGXFSZ ignored)
    bool unprivileged = false; // run as nobody when the tests run as root (exit 126: cannot)
};

struct run_result {
    int status = -1; // exit status, or -1 if the child did not exit normally
    std::string out;
    std::string err;
};

// Runs program with exactly argv as its argument vector (argv[0] included; empty means
// an argument vector with no element at all) and an empty environment.
run_result run(const std::string& program, const std::vector<std::string>& argv,
               const run_options& options = {});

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

// Whole contents of a file; throws if it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text, mode_t mode);
bool exists(const std::string& path);
mode_t mode_of(const std::string& path); // permission bits only
