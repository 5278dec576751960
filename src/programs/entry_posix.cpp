#include "programs/entry.hpp"

int main(int argc, char* argv[]) {
    return rsaencrypt::program_main(argc, argv);
}
