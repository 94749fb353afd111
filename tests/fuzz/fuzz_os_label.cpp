// The OS label's readers: an os-release file and a Windows registry query's output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/os_label.h"
#include "core/json_util.h"
#include "platform/sysinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)platform::os_release_label(text);
    (void)core::parse_windows_version(text);
    return 0;
}
