// The query of the browser's sign-in callback request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/signin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)account::parse_callback_query(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
