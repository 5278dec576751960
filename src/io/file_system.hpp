// Inside the io library only: the steps of writing a file that differ between systems, one call
// each, for output_file. Each returns 0 or an errno value (Windows' errors mapped onto them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rsaencrypt::file_system {

// Which file a name is, to tell later whether it still is.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
};

// What a name leads to.
struct probe_result {
    int error = 0;            // 0, ENOENT for a name that leads nowhere, or why it cannot be seen
    std::string target;       // the name with its symlinks followed: where a temporary goes
    bool replaceable = false; // a regular file under one name, reached by a name to replace
    // The existing file's, to give its replacement: owner, group and permission bits on POSIX;
    // on Windows, in mode, the attributes to keep (hidden, system, not content-indexed ...).
    unsigned owner = 0, group = 0, mode = 0;
};

// 0 for a name the platform takes as a file; EINVAL for one it does not (on Windows, with or
// without \\?\ or \\.\ before it: a device such as AUX, COM1.txt or LPT² but CON and NUL
// alone, a name ending in a dot or a space, a name relative to a drive's current folder such as
// C:x, a stream such as a:b).
int check_name(const std::string& path);

// The name as it is, without following a last symlink (refuse) or following it (replace).
probe_result probe(const std::string& path, bool follow);

// The descriptor that a name such as /dev/stdout or /dev/fd/N stands for, duplicated, or -1
// with errno 0 for any other name (and -1 with errno set when that descriptor is not open).
int inherited_descriptor(const std::string& path);

// 0 when this user may write the existing file; replacing it otherwise would get round that.
int check_writable(const std::string& path);

// A new file, created exclusively with mode less the umask: a descriptor, or -1 with errno.
int create_exclusive(const std::string& path, unsigned mode);

// The file itself, for writing in place: created (created set) or opened without truncation,
// locked against other writers for as long as it is open, then emptied if it is a regular file.
int open_in_place(const std::string& path, unsigned mode, int& fd, bool& created);

// Gives the new file the existing one's owner and group where the process may, then its mode.
int take_attributes(int fd, const probe_result& existing);

int write_all(int fd, std::string_view text);

// Makes fd take bytes as they are from now on (on Windows, no CR added before LF): for a copy of
// text already written.
void keep_bytes(int fd);

// Starts writing the file's data out, so that a rename after it reaches the disk only with it.
void start_write_out(int fd);

int close_file(int fd);
int identify(int fd, file_id& id);
bool is_file(const std::string& path, const file_id& id);

// Puts the file from in place at to: over what is there (replace), or only where nothing is.
int put_in_place(const std::string& from, const std::string& to, bool replace);

void remove(const std::string& path);

// What ends a folder's name in a path.
extern const char separators[];

} // namespace rsaencrypt::file_system
