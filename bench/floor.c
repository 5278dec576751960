/* floor: the least a run of rsaencrypt must do, as the anchor for timing it. A static program
 * without the C library, its own _start and raw system calls: create or truncate the file
 * named by its last argument, write the ciphertext computed at build time, close it, exit.
 * Built with ATOMIC, it replaces the file as rsaencrypt must, crash-safe: a temporary beside
 * it, its data written out and waited for (sync_file_range), renamed over the file.
 * x86-64 Linux only. */
#include "floor_ciphertext.h" /* static const char ciphertext[]: digits and a line end */

enum {
    sys_write = 1,
    sys_open = 2,
    sys_close = 3,
    sys_rename = 82,
    sys_exit_group = 231,
    sys_sync_file_range = 277
};
enum { o_wronly = 01, o_creat = 0100, o_excl = 0200, o_trunc = 01000, o_cloexec = 02000000 };

static long syscall3(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

__attribute__((unused)) static long syscall4(long number, long a, long b, long c, long d) {
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

static __attribute__((noreturn)) void finish(long status) {
    syscall3(sys_exit_group, status, 0, 0);
    __builtin_unreachable();
}

/* The kernel leaves argc at the stack pointer, then the argument vector. */
__attribute__((noreturn, used)) void floor_main(long* stack) {
    const long argc = stack[0];
    const char* path = (const char*)stack[argc];
    const long size = (long)sizeof ciphertext - 1;
#ifdef ATOMIC
    /* The temporary's name: the file's with ".tmp" after it, in the same folder. */
    char temp[4096];
    long n = 0;
    while (path[n] != 0 && n < (long)sizeof temp - 5) {
        temp[n] = path[n];
        ++n;
    }
    temp[n] = '.', temp[n + 1] = 't', temp[n + 2] = 'm', temp[n + 3] = 'p', temp[n + 4] = 0;
    const long fd = syscall3(sys_open, (long)temp, o_wronly | o_creat | o_excl | o_cloexec, 0664);
#else
    const long fd = syscall3(sys_open, (long)path, o_wronly | o_creat | o_trunc | o_cloexec, 0664);
#endif
    if (fd < 0 || syscall3(sys_write, fd, (long)ciphertext, size) != size) {
        finish(1);
    }
#ifdef ATOMIC
    /* SYNC_FILE_RANGE_WAIT_BEFORE | WRITE | WAIT_AFTER: the data on the disk before the name. */
    syscall4(sys_sync_file_range, fd, 0, 0, 1 | 2 | 4);
#endif
    if (syscall3(sys_close, fd, 0, 0) != 0) {
        finish(1);
    }
#ifdef ATOMIC
    if (syscall3(sys_rename, (long)temp, (long)path, 0) != 0) {
        finish(1);
    }
#endif
    finish(0);
}

__attribute__((naked, noreturn)) void _start(void) {
    __asm__ volatile("mov %rsp, %rdi\n\t"
                     "and $-16, %rsp\n\t"
                     "call floor_main\n\t");
}
