/*
 * Starts a fake service on loopback, makes the HTTP layer trust its CA until the fixture is
 * destroyed, and strips the run-dependent keys from log records so that tests can compare whole
 * records.
 */
#include "tests/unit/account/account_test_support.h"

namespace account_test {

FakeService::FakeService(std::chrono::milliseconds timeout) {
    fake = std::make_unique<fakes::FakeTovrik>(dir / "pki");
    fake->start();
    core::set_http_test_routes({{}, fake->pki().ca_file.string()});
    service.base_url = fake->base_url();
    service.timeout = timeout;
}

FakeService::~FakeService() {
    fake->stop();
    core::set_http_test_routes({});
}

std::vector<core::Json> fields(const testing_support::LogTap& tap, const std::string& step) {
    std::vector<core::Json> out;
    for (auto r : tap.records(step)) {
        // The loop works on copies, so the tap's records keep these keys.
        r.erase("at");
        r.erase("step");
        r.erase("ms");
        out.push_back(r);
    }
    return out;
}

}  // namespace account_test
