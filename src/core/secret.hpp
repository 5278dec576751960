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

using wiping_string = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;

// A string of secret bytes: every buffer it grows through is zeroed when released, and so is a
// short one kept inside the object itself (a passphrase of a few letters), when it goes.
class secret : public wiping_string {
  public:
    using wiping_string::wiping_string;
    secret() = default;
    secret(const wiping_string& text) : wiping_string(text) {}
    secret(wiping_string&& text) noexcept : wiping_string(std::move(text)) {}
    secret(const secret&) = default;
    secret(secret&&) noexcept = default;
    secret& operator=(const secret&) = default;
    secret& operator=(secret&& text) noexcept {
        // What was kept inside the object stays there when it takes a buffer from the heap.
        wipe_inside();
        wiping_string::operator=(std::move(text));
        return *this;
    }
    using wiping_string::operator=;
    ~secret() { wipe_inside(); }

  private:
    // A buffer on the heap is the allocator's to zero; one this small is inside the object.
    void wipe_inside() {
        if (capacity() < 16) {
            wipe_memory(data(), capacity());
        }
    }
};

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
