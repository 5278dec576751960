// Between signal_cleanup.cpp, which keeps the registered paths, and the platform file that
// installs the handler removing them.
#pragma once

namespace rsaencrypt {

// Sees that the platform's handler is installed, once, by the time the path registered now can
// be left behind by a signal; called on each registration.
void path_registered();

// Whether any path is registered.
bool any_path_registered();

// Calls remove on every registered path; safe inside a POSIX signal handler.
void remove_registered_files(void (*remove)(const char* path));

} // namespace rsaencrypt
