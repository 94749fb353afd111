// The main program as end-to-end tests run it: the routes of a test build are fixed before
// anything else runs (every outside host to the fake Riot services on this build folder's
// loopback port, and the CA the test makes there trusted), then it starts like the real one.
#include "core/http_client.h"
#include "app/startup.h"

int main() {
    core::set_http_test_routes({core::parse_connect_to_list(TSD_E2E_CONNECT_TO), TSD_E2E_CA_FILE});
    return app::run_app();
}
