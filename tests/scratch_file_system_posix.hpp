// A file system of its own for a test, loop-mounted, and a shell command run for its status:
// what the tests at the edges of Linux's file systems share.
#pragma once

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "process.hpp"

inline bool shell(const std::string& command) {
    return run("/bin/sh", {"sh", "-c", command}).status == 0;
}

// A file system of its own, loop-mounted at dir/mnt for the test's lifetime; mounted() is
// false, with why_not set, where it cannot be (not root, no loop device, no mkfs). Its writes
// can be slowed (cgroup v1's blkio throttle) to a disk's pace rather than a loop device's, which
// ends them before any journal commit could overtake them.
class scratch_file_system {
  public:
    scratch_file_system(const temp_dir& dir, const std::string& mkfs,
                        const std::string& size = "16M")
        : mount_(dir / "mnt"), image_(dir / "image") {
        if (::geteuid() != 0) {
            why_not_ = "needs root to mount a file system image";
        } else if (!shell("truncate -s " + size + " " + image_ + " && " + mkfs + " -q " + image_ +
                          " && mkdir " + mount_ + " && mount -o loop " + image_ + " " + mount_)) {
            why_not_ = "cannot make and loop-mount an image with " + mkfs + " here";
        }
    }
    ~scratch_file_system() {
        if (why_not_.empty()) {
            slow_writes(0);
            shell("umount " + mount_);
        }
    }
    scratch_file_system(const scratch_file_system&) = delete;
    scratch_file_system& operator=(const scratch_file_system&) = delete;

    bool mounted() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }
    const std::string& path() const { return mount_; }

    // Limits the loop device's writes to bytes a second (0: no limit); false where it cannot.
    bool slow_writes(long bytes) {
        struct stat st {};
        const int fd = ::open("/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device", O_WRONLY);
        bool set = fd >= 0 && ::stat(mount_.c_str(), &st) == 0;
        if (set) {
            const std::string rule = std::to_string(major(st.st_dev)) + ":" +
                                     std::to_string(minor(st.st_dev)) + " " + std::to_string(bytes);
            set = ::write(fd, rule.data(), rule.size()) == static_cast<ssize_t>(rule.size());
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return set;
    }

    // What xfstests does to simulate a power cut (EXT4_IOC_SHUTDOWN and XFS_IOC_GOINGDOWN are
    // one request): the journal is not flushed, nothing more reaches the disk; then the image is
    // mounted again, which replays the journal.
    bool cut_power_and_remount() {
        const int fd = ::open(mount_.c_str(), O_RDONLY);
        std::uint32_t flags = 2; // NOLOGFLUSH
        const bool cut = fd >= 0 && ::ioctl(fd, _IOR('X', 125, std::uint32_t), &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        slow_writes(0);
        return cut && shell("umount " + mount_ + " && mount -o loop " + image_ + " " + mount_);
    }

  private:
    std::string mount_, image_, why_not_;
};
