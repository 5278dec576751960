// Each program's load configuration, whose DependentLoadFlags make Windows take every DLL the
// program imports from System32 alone, never from the program's own folder (a Downloads
// folder may hold anything). binutils 2.40 does not point the PE header at it: it sits in a
// section of its own, .lcfg, which windows/load_config.py enters after the link.
#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 load_config() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof config;
    // DependentLoadFlags, which mingw-w64's header still calls Reserved1.
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return config;
}

} // namespace

// Kept though nothing refers to it (external linkage); its own section is how the post-link
// step finds it.
extern "C" {
[[gnu::section(".lcfg")]] extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = load_config();
}
