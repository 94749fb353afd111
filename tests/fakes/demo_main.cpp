// The main program as `make demo` runs it: before anything else it fixes the demo's routes (each
// outside host to the loopback fake standing in for it), trusts the bundle of the fakes' CAs that
// scripts/demo.sh writes at each start, and checks updates against the demo's own key, made in
// the demo's folder when the build was configured. Then it starts like the real one.
#include "app/startup.h"
#include "app/updater/update_flow.h"
#include "core/http_client.h"

int main() {
    core::set_http_test_routes({core::parse_connect_to_list(TSD_DEMO_CONNECT_TO), TSD_DEMO_CA_FILE});
    app::set_update_test_pubkey(TSD_DEMO_UPDATE_PUBKEY);
    return app::run_app();
}
