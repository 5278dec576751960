// The entry point shared by every program: main on POSIX, wmain on Windows, which hands the
// program its arguments as UTF-8 (never through the ANSI code page, which turns a character
// it lacks into '?' or a look-alike letter).
#pragma once

namespace rsaencrypt {

// Each program defines it; argv[0] to argv[argc - 1] are its arguments, argv[argc] is null.
int program_main(int argc, char* argv[]);

} // namespace rsaencrypt
