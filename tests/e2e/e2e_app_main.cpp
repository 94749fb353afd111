// The main program as end-to-end tests run it: the routes of a test build are fixed before
// anything else runs (every outside host to the fake Riot services on this build folder's
// loopback port, and the CA the test makes there trusted), then it starts like the real one.
// With TSD_E2E_PAGE_TAP set, every command answer and event the shell hands a page is appended
// to that file as one JSON line {"window", "kind", "name", "text"}, for tests that read what the
// pages were given.
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "core/http_client.h"
#include "platform/shell.h"

int main() {
    core::set_http_test_routes({core::parse_connect_to_list(TSD_E2E_CONNECT_TO), TSD_E2E_CA_FILE});
    if (const char* path = std::getenv("TSD_E2E_PAGE_TAP"); path && *path) {
        if (std::FILE* out = std::fopen(path, "a")) {
            platform::set_page_tap([out](const platform::PageDelivery& d) {
                const std::string line =
                    nlohmann::json{{"window", d.window}, {"kind", d.kind}, {"name", d.name}, {"text", d.text}}.dump(
                        -1, ' ', false, nlohmann::json::error_handler_t::replace);
                std::fprintf(out, "%s\n", line.c_str());
                std::fflush(out);
            });
        }
    }
    return app::run_app();
}
