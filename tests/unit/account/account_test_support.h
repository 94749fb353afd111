#pragma once
// Shared set-up of the account tests: a fake Tovrik service on loopback whose CA the HTTP layer
// trusts, the Service that points at it, and the log records of one step without their times.
#include <memory>
#include <string>
#include <vector>

#include "account/service_call.h"
#include "core/http_client.h"
#include "tests/fakes/fake_tovrik.h"
#include "tests/unit/core/test_support.h"

namespace account_test {

// A started fake with its own certificates, trusted for the life of the object.
struct FakeService {
    explicit FakeService(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    ~FakeService();
    testing_support::TempDir dir;
    std::unique_ptr<fakes::FakeTovrik> fake;
    account::Service service;
};

// The records of `step` since the tap, without "at", "step" and "ms".
std::vector<core::Json> fields(const testing_support::LogTap& tap, const std::string& step);

}  // namespace account_test
