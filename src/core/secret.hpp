// Memory for secrets: key files as read, private numbers, passphrases, file and payload keys,
// OAEP blocks. Whatever held one is zeroed before it is given back, so that no copy outlives
// its use in freed memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace rsaencrypt {

// Zeroes size bytes at data in a way the compiler may not drop: memset's speed, then a barrier
// that tells the compiler the bytes are read (GCC and Clang, mingw's included).
inline void wipe_memory(void* data, std::size_t size) {
    if (size > 0) {
        std::memset(data, 0, size);
        __asm__ __volatile__("" : : "r"(data) : "memory");
    }
}

// std::allocator that zeroes each block before freeing it.
template <typename T> struct wiping_allocator {
    using value_type = T;
    wiping_allocator() = default;
    template <typename U> wiping_allocator(const wiping_allocator<U>&) {}
    T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) {
        wipe_memory(block, count * sizeof(T));
        ::operator delete(block);
    }
    template <typename U> bool operator==(const wiping_allocator<U>&) const { return true; }
    template <typename U> bool operator!=(const wiping_allocator<U>&) const { return false; }
};

// A string of secret bytes: every buffer it grows through is zeroed when released. Short ones
// live inside the object, on the stack or in their owner, as any string's do.
using secret = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;

// Zeroes a secret's bytes and empties it, before it is reused or for a string of another type.
inline void wipe(secret& text) {
    wipe_memory(text.data(), text.size());
    text.clear();
}
inline void wipe(std::string& text) {
    wipe_memory(text.data(), text.size());
    text.clear();
}

} // namespace rsaencrypt
