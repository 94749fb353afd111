/*
 * Hands the arguments after the program name to mender_main and exits with 0.
 */
#include <string>
#include <vector>

#include "mender/watch.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    mender::mender_main(args);
    return 0;
}
