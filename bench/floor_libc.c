/* floor_libc: the crash-safe floor of bench/floor.c written with the C library, linked as a
 * static PIE as the release rsaencrypt is: glibc's start-up and exit, then the temporary, its
 * data written out and waited for, the rename over the file named by the last argument. Linux
 * only. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "floor_ciphertext.h" /* static const char ciphertext[]: digits and a line end */

int main(int argc, char* argv[]) {
    const char* path = argv[argc - 1];
    char temp[4096];
    if (snprintf(temp, sizeof temp, "%s.tmp", path) >= (int)sizeof temp) {
        return 1;
    }
    const size_t size = sizeof ciphertext - 1;
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0 || write(fd, ciphertext, size) != (ssize_t)size) {
        return 1;
    }
    sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    return close(fd) != 0 || rename(temp, path) != 0;
}
