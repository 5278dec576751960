#include "report.hpp"

#include <cstdio>
#include <cstring>

int fail(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
}

std::string cannot(const char* verb, const std::string& path, int error) {
    return std::string("cannot ") + verb + " '" + path + "': " + std::strerror(error);
}
