// A file that a program run writes, seen by others only once it is complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "io/file_system.hpp"

namespace rsaencrypt {

// open() claims the file before any slow work, so that a bad path is known first; write()
// adds text, as often as needed; commit() closes the file and puts it in place. Until then the
// text sits in a file of the same folder that has no name (O_TMPFILE), which nothing can leave
// behind; where the file system has none, in a hidden temporary (".NAME.XXXXXX", created
// exclusively), which a failure, abandon() and any signal that would end the process remove
// (on Windows, any end of the process: it is deleted with its last handle until commit).
// The folder is opened once and every step after is relative to it. Its data is on the disk
// before it gets the name: the name holds its old content or the complete new one, never a
// part of it and never nothing, even across a power cut.
//
// if_exists::replace: commit renames the temporary over the file that the name leads to,
// symlinks followed (a folder put there meanwhile is not replaced). A new file gets mode less
// the umask; an existing one keeps its permission bits, its POSIX ACL and user.* attributes,
// and its owner and group where the process may set them; a file that this user may not write is
// refused (EACCES), as opening it would be. Written in place instead, under an exclusive lock
// (flock) from open to commit so that runs never interleave: a file with more than one hard link
// (so that every name sees the new text), and a writable file whose folder refuses the temporary
// (EACCES, EPERM, EROFS) or whose name cannot be replaced (EPERM in a sticky folder, EBUSY for a
// mount point, EXDEV). Such a file is left as it was until commit: the text is staged in a
// nameless file (beside it where its folder allows, else in the folder for temporaries), then
// copied over it with the signals held, the disk space reserved first where the file system
// honours it; a copy that fails part way leaves it damaged, which damaged() then says. A name
// that is not a regular file (a FIFO, a terminal) is written as the text comes, and so is
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N, or a symlink that leads to one: the
// descriptor the process has, at its offset (so >> appends); streams() says so. Any other failure
// leaves the file as it was. A file that this run created in place is removed again if the run
// fails.
//
// if_exists::refuse: an existing name is refused (EEXIST) at open, and again at commit, which
// links the temporary into place without replacing what may have appeared meanwhile. A name
// that cannot be looked up (ENAMETOOLONG, ENOTDIR ...) is refused at open with that error.
//
// Each call returns 0 or the errno of the failure, after which the object has cleaned up.

// What the existing file that output_file(path) would replace begins with: up to size bytes
// in start; nothing in start where no file would be replaced (none there, not a regular file,
// a descriptor the process has). Returns 0 or the errno of a failure to read it.
int replaced_file_start(const std::string& path, std::size_t size,
                        std::optional<std::string>& start);

// Whether path ends in a folder separator ('/', and on Windows '\\'), so names no file.
bool ends_in_separator(const std::string& path);

class output_file {
  public:
    enum class if_exists { replace, refuse };

    explicit output_file(std::string path, mode_t mode = 0664,
                         if_exists existing = if_exists::replace)
        : path_(std::move(path)), mode_(mode), existing_(existing) {}
    ~output_file(); // abandons a file that was not committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    int open();
    // After open: what write() is given lands as it is, with no CR put before LF on Windows
    // (for bytes such as a decrypted message, not text).
    void keep_bytes() { file_system::keep_bytes(fd_); }
    int write(std::string_view text);
    int commit();
    int write_and_commit(std::string_view text) {
        const int error = write(text);
        return error != 0 ? error : commit();
    }

    // Removes what this run made, even once committed (one file of a set that failed as a
    // whole): the temporary, the file it became, or a file created in place. Returns error.
    int abandon(int error);

    const std::string& path() const { return path_; }
    // Whether what write() is given reaches the destination as it comes (a FIFO, a terminal, a
    // descriptor the process has), so that a failure leaves what was written there.
    bool streams() const { return streams_; }
    // Whether a failed commit overwrote part of a file written in place.
    bool damaged() const { return damaged_; }
    // The line for a failure with errno value error: "cannot write 'path': reason", and what
    // became of the file when it was written in part.
    std::string failure(int error) const;

  private:
    int open_target(bool& regular);
    int open_in_place();
    int open_temporary(mode_t mode);
    int name_temporary(mode_t mode, bool unnamed);
    int link_unnamed();
    int copy_in_place();
    int copy_over(int from);

    std::string path_;           // the name as given: the messages' and the in-place write's
    std::string target_;         // where the temporary goes: path_ with its symlinks followed
    file_system::folder folder_; // target_'s folder, open while a temporary may be in it
    std::string temp_;    // the temporary's hidden name; empty while unnamed, in place, or done
    std::string removal_; // temp_ as a path, for the signal handler
    mode_t mode_;
    if_exists existing_;
    int fd_ = -1;
    int in_place_fd_ = -1;         // the file written in place, locked, while fd_ stages its text
    bool in_temporary_ = false;    // fd_ is a temporary, named or not
    bool streams_ = false;         // fd_ is the destination itself
    bool damaged_ = false;         // a copy over the file failed part way
    bool created_ = false;         // in place: this run created the file
    bool replacing_ = false;       // the temporary goes over an existing file
    bool made_name_ = false;       // the folder's name is one this run created
    bool committed_ = false;       // the name now holds what this run wrote
    file_system::file_id temp_id_; // to remove a made name only while it is still this run's
};

} // namespace rsaencrypt
