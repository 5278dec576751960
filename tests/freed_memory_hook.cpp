// Loaded with LD_PRELOAD (Linux, glibc): scans every block given back through free, realloc,
// reallocarray and munmap for the needles of 2 to 16 bytes that FREED_MEMORY_NEEDLES lists
// ("label:hex label:hex ..."), and appends "label size" to the file FREED_MEMORY_REPORT for each
// block that holds one. The file is made empty at start, so that it shows the hook ran. realloc
// is done here as allocate, copy, release the old block: one grown or shrunk in place would
// hide what it had.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int needle_size = 16, max_needles = 4096, max_label = 24;
constexpr unsigned leads = 1 << 16;

unsigned char needles[max_needles][needle_size];
std::size_t sizes[max_needles];
char labels[max_needles][max_label];
int needle_count;
// The needles by their first two bytes: those that start with k are order[first[k]] to
// order[first[k + 1] - 1].
unsigned short order[max_needles];
unsigned short first[leads + 1];
int report = -1;

void (*real_free)(void*);
void* (*real_malloc)(std::size_t);
int (*real_munmap)(void*, std::size_t);

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

unsigned lead(const unsigned char* bytes) {
    return static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
}

void read_needles(const char* text) {
    while (*text != '\0' && needle_count < max_needles) {
        const char* colon = std::strchr(text, ':');
        if (colon == nullptr) {
            return;
        }
        const auto label_size = static_cast<std::size_t>(colon - text);
        std::memcpy(labels[needle_count], text,
                    label_size < max_label - 1 ? label_size : max_label - 1);
        const char* hex = colon + 1;
        std::size_t size = 0;
        for (; size < needle_size; ++size) {
            const int high = hex_value(hex[2 * size]), low = hex_value(hex[2 * size + 1]);
            if (high < 0 || low < 0) {
                break;
            }
            needles[needle_count][size] = static_cast<unsigned char>(high << 4 | low);
        }
        if (size < 2) {
            return;
        }
        sizes[needle_count++] = size;
        text = hex + 2 * size;
        while (*text == ' ') {
            ++text;
        }
    }
}

void sort_needles() {
    static unsigned short next[leads];
    for (int i = 0; i < needle_count; ++i) {
        ++first[lead(needles[i]) + 1];
    }
    for (unsigned k = 0; k < leads; ++k) {
        first[k + 1] = static_cast<unsigned short>(first[k + 1] + first[k]);
        next[k] = first[k];
    }
    for (int i = 0; i < needle_count; ++i) {
        order[next[lead(needles[i])]++] = static_cast<unsigned short>(i);
    }
}

// libc's own functions, found on first use: another library's constructor may free before this
// one's runs. What dlsym frees meanwhile is kept, never scanned.
bool resolve() {
    static bool resolving = false;
    if (real_munmap == nullptr && !resolving) {
        resolving = true;
        real_free = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "free"));
        real_malloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_NEXT, "malloc"));
        real_munmap = reinterpret_cast<int (*)(void*, std::size_t)>(dlsym(RTLD_NEXT, "munmap"));
        resolving = false;
    }
    return real_munmap != nullptr;
}

__attribute__((constructor)) void start() {
    resolve();
    if (const char* text = std::getenv("FREED_MEMORY_NEEDLES")) {
        read_needles(text);
        sort_needles();
    }
    if (const char* path = std::getenv("FREED_MEMORY_REPORT")) {
        report = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    }
}

void record(int needle, std::size_t size) {
    char line[max_label + 32];
    const int length = std::snprintf(line, sizeof line, "%s %zu\n", labels[needle], size);
    if (report >= 0 && length > 0) {
        const ssize_t written = write(report, line, static_cast<std::size_t>(length));
        static_cast<void>(written);
    }
}

// The first needle wholly inside the size bytes at data, or -1.
int find_needle(const unsigned char* data, std::size_t size) {
    for (std::size_t at = 0; at + 2 <= size; ++at) {
        const unsigned k = lead(data + at);
        for (unsigned i = first[k]; i < first[k + 1]; ++i) {
            const std::size_t length = sizes[order[i]];
            if (at + length <= size && std::memcmp(data + at, needles[order[i]], length) == 0) {
                return order[i];
            }
        }
    }
    return -1;
}

void scan(const void* block, std::size_t size) {
    if (needle_count > 0) {
        if (const int needle = find_needle(static_cast<const unsigned char*>(block), size);
            needle >= 0) {
            record(needle, size);
        }
    }
}

} // namespace

extern "C" void free(void* block) noexcept {
    if (block == nullptr || !resolve()) {
        return;
    }
    scan(block, malloc_usable_size(block));
    real_free(block);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
    if (!resolve()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (block == nullptr) {
        return real_malloc(size);
    }
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* moved = real_malloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    const std::size_t old_size = malloc_usable_size(block);
    std::memcpy(moved, block, old_size < size ? old_size : size);
    free(block);
    return moved;
}

extern "C" void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, count * size);
}

// A mapping may have pages that cannot be read: they are copied through the kernel, which
// says so instead of faulting.
extern "C" int munmap(void* start, std::size_t size) noexcept {
    if (!resolve()) {
        errno = EINVAL;
        return -1;
    }
    unsigned char piece[8192];
    const pid_t self = getpid();
    for (std::size_t at = 0; needle_count > 0 && at < size;
         at += sizeof piece - (needle_size - 1)) {
        const std::size_t want = size - at < sizeof piece ? size - at : sizeof piece;
        iovec local{piece, want};
        iovec remote{static_cast<char*>(start) + at, want};
        const ssize_t got = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (got > 0) {
            if (const int needle = find_needle(piece, static_cast<std::size_t>(got)); needle >= 0) {
                record(needle, size);
                break;
            }
        }
        if (want < sizeof piece) {
            break;
        }
    }
    return real_munmap(start, size);
}
