// The device identifier: systemd's app-specific id of the machine id, checked against systemd's
// own tool, and the header rule for its length.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/service.h"
#include "platform/sysinfo.h"
#include "tests/unit/core/test_support.h"

namespace {

// Gives the command's standard output without trailing line ends. A failed popen and a command
// that prints nothing both give "", and the exit status is not looked at.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(DeviceId, MatchesSystemdsAppSpecificId) {
    const std::string peer =
        run("systemd-id128 machine-id --app-specific=" + std::string(platform::kDeviceAppId) + " --uuid 2>/dev/null");
    // With stderr discarded, a missing systemd-id128 also ends here, because it prints nothing
    // either.
    if (peer.empty()) GTEST_SKIP() << "this machine has no machine id";
    EXPECT_EQ(platform::device_guid(), peer);
    EXPECT_EQ(core::device_id(), peer);
    EXPECT_EQ(core::device_id(), core::device_id());
}

// The accepted content is 32 hex digits in either case with at most one newline after them. 31 or
// 33 digits, a "g" among them or a second newline give "", as an empty or missing file does.
TEST(DeviceId, FromMachineIdFiles) {
    testing_support::TempDir dir;
    struct Case {
        const char* content;
        const char* want;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef\n", "85ffe936-64ef-4c6b-bd1b-3d12281547fc"},
        {"0123456789ABCDEF0123456789ABCDEF", "85ffe936-64ef-4c6b-bd1b-3d12281547fc"},
        {"", ""},
        {"uninitialized\n", ""},
        {"0123456789abcdef0123456789abcde\n", ""},
        {"0123456789abcdef0123456789abcdef0\n", ""},
        {"0123456789abcdef0123456789abcdeg\n", ""},
        {"0123456789abcdef0123456789abcdef\n\n", ""},
    };
    // Each round overwrites the same path, so a result remembered per path would fail here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        testing_support::write_file(dir / "machine-id", c.content);
        EXPECT_EQ(platform::device_guid_from_file(dir / "machine-id"), c.want);
    }
    EXPECT_EQ(platform::device_guid_from_file(dir / "missing"), "");
}

// An empty id and one of 257 bytes are refused while 256 bytes still fit. An id that does not fit
// costs only its own header: the request keeps the others.
TEST(DeviceId, HeaderOnlyForOneTo256Bytes) {
    EXPECT_FALSE(core::device_header_fits(""));
    EXPECT_TRUE(core::device_header_fits(std::string(256, 'a')));
    EXPECT_FALSE(core::device_header_fits(std::string(257, 'a')));
    // Keeps the order of the headers, so the comparisons below check the order as well as the
    // presence.
    const auto names = [](const core::HttpHeaders& h) {
        std::vector<std::string> out;
        for (const auto& [k, v] : h) out.push_back(k);
        return out;
    };
    EXPECT_EQ(names(core::service_headers(std::string(257, 'a'), "t")),
              (std::vector<std::string>{"X-Vault-Request", "X-Tovrik-App", "Authorization"}));
    EXPECT_EQ(names(core::service_headers("d", std::nullopt)),
              (std::vector<std::string>{"X-Vault-Request", "X-Tovrik-App", "X-Tovrik-Device"}));
    // back() is the Authorization header, because the token's header comes last in the list.
    EXPECT_EQ(core::service_headers("d", "t").back().second, "Bearer t");
}

}  // namespace
