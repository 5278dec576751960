// Options in the manner of openssl, age-keygen and minisign, for the key tools: -h, --help and
// /? (Windows' own way to ask; a file named "?" at the root is no key's name),
// --version, options that take a value (--name VALUE or --name=VALUE), and "--", after which
// every argument is an operand. Any other argument that starts with '-', but "-" alone (standard
// input), is an unknown option; a valued option given twice is a fault. rsaencrypt takes no options
// and does not use this.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rsaencrypt {

struct command_line {
    bool help = false;
    bool version = false;
    std::map<std::string, std::string> values; // the valued options given, by name
    std::vector<std::string> operands;
    std::string error; // the first fault, such as "unknown option '-x'"; empty if none
};

// Reads argv[1] to argv[argc - 1]; valued names the options that take a value.
command_line parse_command_line(int argc, char* argv[], const std::vector<std::string>& valued);

// Settles what needs no work: for help, the usage on standard output, exit 0; for --version,
// "program VERSION", exit 0; for a fault, "program: fault" and the usage on standard error,
// exit 2. Returns that exit status, or -1 when the program should go on.
// details, when given, follow the version line; last comes "commit: HASH" where the build knows
// the commit it was built from (", with uncommitted changes" after it where it had some).
int settle_command_line(const command_line& line, const char* program, const char* usage,
                        const std::string& details = "");

// Reports a fault in the arguments that the program itself found, as settle_command_line
// does; returns 2.
int usage_error(const char* program, const std::string& fault, const char* usage);

} // namespace rsaencrypt
