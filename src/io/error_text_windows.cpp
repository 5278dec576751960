#include <cerrno>
#include <cstring>

#include "io/report.hpp"

namespace rsaencrypt {

// The C runtime's words for these say nothing to a Windows user ("Resource device").
std::string error_text(int error) {
    switch (error) {
    case ETXTBSY:
        return "in use by another program";
    case EISDIR:
        return "is a folder";
    case EXDEV:
        return "on another drive";
    case ENAMETOOLONG:
        return "name too long";
    case EINVAL:
        return "not a name Windows takes for a file";
    case ENODEV:
        return "a device, not a file";
    case EILSEQ:
        return "its name holds a lone UTF-16 surrogate, half of a character";
    default:
        return std::strerror(error);
    }
}

} // namespace rsaencrypt
