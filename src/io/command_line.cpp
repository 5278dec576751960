#include "io/command_line.hpp"

#include <algorithm>
#include <cstdio>

#include "io/report.hpp"
#include "io/terminal.hpp"
#include "source_commit.hpp"

namespace rsaencrypt {

command_line parse_command_line(int argc, char* argv[], const std::vector<std::string>& valued) {
    command_line line;
    // The first fault is the one reported.
    const auto fault = [&line](const std::string& text) {
        if (line.error.empty()) {
            line.error = text;
        }
    };
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_ended || arg == "-" || arg.empty() || (arg[0] != '-' && arg != "/?")) {
            // Moved, not copied: an operand may be a word of a message.
            line.operands.push_back(std::move(arg));
            continue;
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg.rfind("--help=", 0) == 0 || arg.rfind("--version=", 0) == 0) {
            fault("option " + arg.substr(0, arg.find('=')) + " takes no value");
        } else if (arg == "-h" || arg == "--help" || arg == "/?") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else {
            // --name VALUE or --name=VALUE, for the options that take one.
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            if (std::find(valued.begin(), valued.end(), name) == valued.end()) {
                fault("unknown option " + quoted(name));
            } else if (line.values.count(name) != 0) {
                // Which one was meant is a guess: the second must not silently win.
                fault("option " + name + " given twice");
                i += equals == std::string::npos ? 1 : 0;
            } else if (equals != std::string::npos) {
                line.values[name] = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                line.values[name] = argv[++i];
            } else {
                fault("option " + name + " needs a value");
            }
        }
    }
    return line;
}

int usage_error(const char* program, const std::string& fault, const char* usage) {
    fail(program, fault);
    std::fputs(usage, stderr);
    return 2;
}

int settle_command_line(const command_line& line, const char* program, const char* usage,
                        const std::string& details) {
    if (!line.error.empty()) {
        return usage_error(program, line.error, usage);
    }
    // Through the console writer; a failure is finish_stdout's to report.
    if (line.help) {
        write_message(usage);
        return finish_stdout(program, "the usage text");
    }
    if (line.version) {
        write_message(std::string(program) + " " + RSAENCRYPT_VERSION + "\n" + details +
                      RSAENCRYPT_COMMIT_LINE);
        return finish_stdout(program, "the version");
    }
    return -1;
}

} // namespace rsaencrypt
