#include <csignal>

#include <malloc.h>

#include "programs/entry.hpp"

int main(int argc, char* argv[]) {
    // A file size limit (ulimit -f) is then a write error the program reports, not a kill.
    std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // The buffers of large files, freed by one thread and taken by another, stay with the
    // process instead of going back to the kernel and faulting in again, page by page, for
    // every run of chunks; in two heaps, not one per worker that each keeps its own, so that
    // memory stays what the runs in flight need on any number of cores.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    return rsaencrypt::program_main(argc, argv);
}
