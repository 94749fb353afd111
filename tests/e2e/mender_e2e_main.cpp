// The repair tool as its desktop tests run it: the Tovrik service's host goes to the fake on this
// build folder's loopback port, whose CA is trusted, before the tool starts like the real one.
#include <string>
#include <vector>

#include "core/http_client.h"
#include "mender/watch.h"

int main(int argc, char** argv) {
    core::set_http_test_routes({core::parse_connect_to_list(TSD_E2E_CONNECT_TO), TSD_E2E_CA_FILE});
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    mender::mender_main(args);
    return 0;
}
