/*
 * Keeps up to four path pointers in atomic slots, null marking a free one, which the platform's
 * handler walks while the program fills and empties them without a lock.
 */
#include "io/signal_cleanup.hpp"

#include <atomic>

#include "io/signal_cleanup_slots.hpp"

namespace rsaencrypt {

namespace {

// Lock-free, so that a signal handler may read them.
std::atomic<const char*> registered[4];

} // namespace

void remove_on_signal(const char* path) {
    // Comes before the slot is filled, so that outside a hold a stored path already has its
    // handler.
    path_registered();
    for (std::atomic<const char*>& slot : registered) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) {
            return;
        }
    }
}

void forget_on_signal(const char* path) {
    for (std::atomic<const char*>& slot : registered) {
        // Set anew for each slot, since a failed exchange overwrites it; the pointer is compared,
        // not the text, so pass the one registered.
        const char* expected = path;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

bool any_path_registered() {
    for (const std::atomic<const char*>& slot : registered) {
        if (slot.load() != nullptr) {
            return true;
        }
    }
    return false;
}

void remove_registered_files(void (*remove)(const char* path)) {
    for (std::atomic<const char*>& slot : registered) {
        if (const char* path = slot.load()) {
            remove(path);
        }
    }
}

} // namespace rsaencrypt
