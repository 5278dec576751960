#include <csignal>

#include "programs/entry.hpp"

int main(int argc, char* argv[]) {
    // A file size limit (ulimit -f) is then a write error the program reports, not a kill.
    std::signal(SIGXFSZ, SIG_IGN);
    return rsaencrypt::program_main(argc, argv);
}
