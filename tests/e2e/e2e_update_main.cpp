// The main program as the update test runs it: every outside host goes to the fake update host on
// this build folder's loopback port, the CA the test makes there is trusted, and the update key
// is the public key file the test made (read as it starts, like the routes), then it starts like
// the real one.
#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "app/updater/signature.h"
#include "app/updater/update_flow.h"
#include "core/http_client.h"

int main() {
    core::set_http_test_routes({core::parse_connect_to_list(TSD_E2E_CONNECT_TO), TSD_E2E_CA_FILE});
    std::ifstream key(TSD_E2E_UPDATE_KEY_FILE, std::ios::binary);
    std::ostringstream text;
    text << key.rdbuf();
    app::set_update_test_pubkey(app::base64_encode(text.str()));
    return app::run_app();
}
