// A file that a program run writes.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

// Opened first, written and closed later, so that a bad path is known before any work.
// open() creates the file with the given mode less the umask; an existing file is either
// truncated in place, which keeps its mode and owner, or refused (EEXIST). If this run
// created the file and does not finish writing it, the file is removed again: a failed run
// leaves no half-made file behind.
//
// Both calls return 0 on success or the errno of the failure.
class output_file {
  public:
    enum class if_exists { replace, refuse };

    explicit output_file(std::string path, mode_t mode = 0664,
                         if_exists existing = if_exists::replace)
        : path_(std::move(path)), mode_(mode), existing_(existing) {}
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    int open();
    int write_and_close(std::string_view text);

    // Closes the file if open and removes it if this run created it, even once written whole
    // (one file of a set that failed as a whole); returns error.
    int abandon(int error);

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    mode_t mode_;
    if_exists existing_;
    int fd_ = -1;
    bool created_ = false;
};
