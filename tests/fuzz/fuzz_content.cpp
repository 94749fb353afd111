// A content list reply, and the same bytes as the stored "valContent" setting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/valclient/content.h"
#include "core/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto list = analysis::content_list_from_body(bytes);
    const analysis::ContentTables tables = analysis::content_tables_from_lists(list, list, list);
    // What load_content stores and reads back.
    (void)core::dump_compact(analysis::content_to_json(tables));
    if (auto stored = core::parse_json(bytes)) {
        (void)analysis::content_cache_fresh(*stored, 1735732800000);
        if (const core::Json* d = core::find_member(*stored, "data"))
            (void)core::dump_compact(analysis::content_to_json(analysis::content_from_json(*d)));
    }
    return 0;
}
