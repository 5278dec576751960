// The one file a program run writes.
#pragma once

#include <string>
#include <string_view>

// Opened first, written and closed later, so that a bad path is known before any work.
// open() creates the file with mode 0664 less the umask, or truncates an existing one in
// place, which keeps its mode and owner. If this run created the file and does not finish
// writing it, the file is removed again: a failed run leaves no half-made file behind.
//
// Both calls return 0 on success or the errno of the failure.
class output_file {
  public:
    explicit output_file(std::string path) : path_(std::move(path)) {}
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    int open();
    int write_and_close(std::string_view text);

  private:
    int discard(int error); // closes, removes a file this run created, returns error

    std::string path_;
    int fd_ = -1;
    bool created_ = false;
};
