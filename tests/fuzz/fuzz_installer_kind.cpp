// The kind of a downloaded update, from the whole file and from the head the updater reads of it:
// the head alone must decide.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updater/installer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    if (app::installer_kind(file) != app::installer_kind(file.substr(0, app::kInstallerHeadBytes))) std::abort();
    return 0;
}
