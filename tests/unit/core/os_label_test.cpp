/*
 * Checks the two parsers that turn system text into a readable label: the output of a Windows
 * registry query and the contents of an os-release file. Both get their text as an argument, so
 * the tests run the same on any system. They differ when nothing useful is found: the Windows
 * parser falls back to "windows", the other one returns an empty text.
 */
#include "core/os_label.h"

#include <gtest/gtest.h>

#include "platform/sysinfo.h"

namespace {

// What the registry query prints for the CurrentVersion key (abridged, CRLF line ends).
const char* const kRegQuery =
    "\r\n"
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\r\n"
    "    SystemRoot    REG_SZ    C:\\WINDOWS\r\n"
    "    BuildLab    REG_SZ    22621.ni_release.220506-1250\r\n"
    "    CurrentBuildNumber    REG_SZ    99999\r\n"
    "    CurrentBuild    REG_SZ    22631\r\n"
    "    CurrentMajorVersionNumber    REG_DWORD    0xa\r\n"
    "    DisplayVersion    REG_SZ    23H2\r\n"
    "    ProductName    REG_SZ    Windows 10 Pro\r\n"
    "    UBR    REG_DWORD    0xfc5\r\n"
    "\r\n";

// CurrentBuild is the one value the label can't do without: if it is missing, the result is plain
// "windows". The UBR and DisplayVersion values are optional, and each is left out on its own when
// it is missing or, for UBR, not a valid number.
TEST(OsLabel, ParsesTheRegistryQuery) {
    struct Case {
        const char* name;
        std::string output;
        std::string label;
    };
    // A line counts only with a name, a type and at least one word of value. UBR is read as
    // hexadecimal even without a prefix: 0xfc5 gives 4037 and a bare 10 gives 16. The largest
    // 64-bit number is accepted; one more overflows and drops the UBR part while the build stays.
    // Names must match whole and in case, so the 99999 of CurrentBuildNumber in the real output is
    // passed over.
    const Case cases[] = {
        {"three values", "CurrentBuild REG_SZ 22631\nUBR REG_DWORD 0xfc5\nDisplayVersion REG_SZ 23H2\n",
         "Windows build 22631.4037 (23H2)"},
        {"real output", kRegQuery, "Windows build 22631.4037 (23H2)"},
        {"CurrentBuildNumber is not CurrentBuild", "CurrentBuildNumber REG_SZ 22631\nUBR REG_DWORD 0x1\n", "windows"},
        {"names are case-sensitive", "currentbuild REG_SZ 22631\n", "windows"},
        {"no DisplayVersion", "CurrentBuild REG_SZ 17763\nUBR REG_DWORD 0x4d2\n", "Windows build 17763.1234"},
        {"no UBR", "CurrentBuild REG_SZ 22631\nDisplayVersion REG_SZ 23H2\n", "Windows build 22631 (23H2)"},
        {"build only", "CurrentBuild REG_SZ 22631", "Windows build 22631"},
        {"UBR not hexadecimal", "CurrentBuild REG_SZ 22631\nUBR REG_DWORD 0xzz\n", "Windows build 22631"},
        {"UBR without digits", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 0x\n", "Windows build 1"},
        {"UBR plus sign alone", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 0x+\n", "Windows build 1"},
        {"UBR repeated prefix", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 0x0x1f\n", "Windows build 1.31"},
        {"UBR plus sign", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 0x+1F\n", "Windows build 1.31"},
        {"UBR without prefix", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 10\n", "Windows build 1.16"},
        {"UBR largest", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 0xffffffffffffffff\n",
         "Windows build 1.18446744073709551615"},
        {"UBR overflow", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 0x10000000000000000\n", "Windows build 1"},
        {"UBR with a second word", "CurrentBuild REG_SZ 1\nUBR REG_DWORD 0x1 0x2\n", "Windows build 1"},
        {"words joined with single spaces",
         "CurrentBuild\tREG_SZ\t 22631  beta\t x\nDisplayVersion  REG_SZ  23H2   Insider \n",
         "Windows build 22631 beta x (23H2 Insider)"},
        {"a line with two words does not count", "CurrentBuild REG_SZ\nCurrentBuild REG_SZ 7\n", "Windows build 7"},
        {"first line wins", "CurrentBuild REG_SZ 7\nCurrentBuild REG_SZ 8\n", "Windows build 7"},
        {"nothing", "", "windows"},
        {"error text", "ERROR: The system was unable to find the specified registry key or value.\r\n", "windows"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::parse_windows_version(c.output), c.label) << c.name;
}

TEST(OsLabel, ReadsTheOsReleaseFile) {
    struct Case {
        const char* name;
        std::string text;
        std::string label;
    };
    // PRETTY_NAME is preferred wherever it stands in the file, but an empty one counts as missing
    // and NAME is used. Double and single quotes are both removed. With CRLF line ends the
    // carriage return must go as well, because otherwise the closing quote would not be the last
    // character of the value.
    const Case cases[] = {
        {"pretty name", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"empty pretty name falls back to the name", "PRETTY_NAME=\"\"\nNAME=\"Debian GNU/Linux\"\n",
         "Debian GNU/Linux"},
        {"CRLF line ends", "PRETTY_NAME=\"Debian GNU/Linux 12\"\r\nNAME=Debian\r\n", "Debian GNU/Linux 12"},
        {"CRLF name alone", "ID=debian\r\nNAME='Debian'\r\n", "Debian"},
        {"unquoted", "PRETTY_NAME=Alpine\n", "Alpine"},
        {"first line of a name wins", "NAME=A\nNAME=B\n", "A"},
        {"neither", "ID=debian\nVERSION_ID=12\n", ""},
        {"both empty", "PRETTY_NAME=\"\"\r\nNAME=\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::os_release_label(c.text), c.label) << c.name;
}

}  // namespace
