// Between signal_cleanup.cpp, which keeps the registered paths, and the platform file that
// installs the handler removing them.
#pragma once

namespace rsaencrypt {

// Installs the platform's handler, once; called on the first registration.
void install_signal_handler();

// Calls remove on every registered path; safe inside a POSIX signal handler.
void remove_registered_files(void (*remove)(const char* path));

} // namespace rsaencrypt
