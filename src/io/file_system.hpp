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
    bool regular = false;     // a regular file, under any number of names
    // The existing file's, to give its replacement: owner, group and permission bits on POSIX;
    // on Windows, in mode, the attributes to keep (hidden, system, not content-indexed ...).
    unsigned owner = 0, group = 0, mode = 0;
};

// 0 for a name the platform takes as a file to write. On Windows ENODEV for a device
// (check_device), and EINVAL for a name it does not take, with or without \\?\ before it: a
// name ending in a dot or a space, a name relative to a drive's current folder such as C:x, a
// stream such as a:b, a device's name such as AUX that \\?\ would make a file.
int check_name(const std::string& path);

// The name as it is, without following a last symlink (refuse) or following it (replace).
probe_result probe(const std::string& path, bool follow);

// The descriptor that a name such as /dev/stdout or /dev/fd/N stands for, itself or through
// symlinks that lead to it, duplicated, or -1 with errno 0 for any other name (and -1 with
// errno set when that descriptor is not open).
int inherited_descriptor(const std::string& path);

// Which file a name leads to, its symlinks followed: 0, or the errno (ENOENT for none).
int identify_name(const std::string& path, file_id& id);

// The folder a file goes in, opened once where the platform can (POSIX): every step after is
// relative to it, so that a folder link swapped meanwhile can neither strand a temporary nor
// split a run across two folders.
struct folder {
    int fd = -1;      // the folder, open; -1 where the platform names it by path instead
    std::string path; // as named, with its separator at the end, or "" for the working folder
    std::string leaf; // the file's own name in it
};

// Opens the folder of the file named target. Closed again by close_folder. A file that this
// user may not write is not replaced: that would get round its permission.
int open_folder(const std::string& target, folder& into);
void close_folder(folder& f);

// What the folder's file is now, as probe tells it, its last symlink not followed.
probe_result probe_in(const folder& in);

// 0 when this user may write the folder's file.
int check_writable(const folder& in);

// A new file in the folder under no name, which nothing can leave behind (O_TMPFILE), with mode
// less the umask: a descriptor, or -1 with errno, EOPNOTSUPP where the file system or the
// platform has no such file.
int create_unnamed(const folder& in, unsigned mode);

// Gives the unnamed file fd the name in the folder, refusing one that is taken (EEXIST).
int link_unnamed(int fd, const folder& in, const std::string& name);

// A new file of that name in the folder, created exclusively with mode less the umask: a
// descriptor, or -1 with errno. On Windows it is deleted with its last handle, however the
// process ends, until keep.
int create_exclusive(const folder& in, const std::string& name, unsigned mode);

// Makes the file that create_exclusive made stay once fd is closed, to be put in place: 0 or
// the errno (0 at once on POSIX, where a named temporary is removed by its owner alone).
int keep(int fd);

// The name in the folder as a path that reaches the same folder however its links change
// meanwhile, for a signal handler or a later open.
std::string path_in(const folder& in, const std::string& name);

// The file itself, for writing in place: created (created set) or opened as it is, never
// emptied, and locked against other writers for as long as it is open; regular tells whether
// it is a regular file (a text staged for it is copied over it) or not (a FIFO, a terminal,
// written as the text comes).
int open_in_place(const std::string& path, unsigned mode, int& fd, bool& created, bool& regular);

// A file to stage a text in before it is copied over a file written in place, readable and
// writable by this user alone: with no name, or one removed at once, so that it goes with its
// last descriptor however the process ends. In the folder beside (its file system, its quota)
// where it takes one, else in the system's folder for temporaries. A descriptor, or -1 with
// errno.
int create_staging(const folder& beside);

// Opens a file to read it from its start, as its bytes: a descriptor, or -1 with errno.
int open_for_reading(const std::string& path);

// Reserves the disk space that size bytes from the file's start take, without changing its
// content or size, so that writing them cannot run out of space: 0, or the errno (ENOSPC, a
// quota's EDQUOT); 0 too where the file system or the file takes no reservation, and where
// it does not guarantee one (a copy-on-write file system, which needs new space to overwrite).
int reserve(int fd, std::uint64_t size);

// The file's size, its offset back at the start (and on Windows reading and writing its bytes
// as they are), and its size set: each 0 or an errno.
int size_of(int fd, std::uint64_t& size);
int rewind(int fd);
int set_size(int fd, std::uint64_t size);

// One read of at most size bytes into data: 0 or an errno, and the count in got (0 at the end).
int read_some(int fd, char* data, std::size_t size, std::size_t& got);

// Gives the new file the existing one's owner and group where the process may, then its mode.
int take_attributes(int fd, const probe_result& existing);

// Gives the new file the extended attributes of the folder's file that a user may copy: its
// POSIX ACL (none if it has none) and user.* attributes. After take_attributes, whose mode
// would otherwise set the ACL's mask.
int take_extended_attributes(int fd, const folder& from);

int write_all(int fd, std::string_view text);

// Makes fd take bytes as they are from now on (on Windows, no CR added before LF): for a copy of
// text already written.
void keep_bytes(int fd);

// Writes the file's data out and waits until the file system has recorded it, so that a
// rename after it reaches the disk only with it, or reports why it could not.
int write_out(int fd);

int close_file(int fd);
int identify(int fd, file_id& id);
bool is_file(const folder& in, const std::string& name, const file_id& id);

// Puts the folder's file name in place at its leaf: over what is there (replace), or only where
// nothing is.
int put_in_place(const folder& in, const std::string& name, bool replace);

void remove(const folder& in, const std::string& name);
void remove(const std::string& path);

// What ends a folder's name in a path.
extern const char separators[];

} // namespace rsaencrypt::file_system
