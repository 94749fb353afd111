/*
 * Answers the pages' live-game commands by running the client reads on the runtime's blocking pool
 * and waiting for each result. The status and live-match bodies first check the "liveEnabled"
 * setting and, when it is off, answer a fixed disabled object without asking the client; the
 * launch body has no such check. A blocking piece that throws reaches the page as a CommandError.
 */
#include "app/live_commands.h"

#include <optional>
#include <string>

#include "analysis/valclient/content.h"
#include "analysis/valclient/launch.h"
#include "analysis/valclient/live_match.h"
#include "analysis/valclient/live_status.h"
#include "core/event_log.h"
#include "core/runtime.h"

namespace app {

namespace {

// Only the JSON value true turns the live view on.
bool live_enabled(Store& store) {
    const Json v = store.get("liveEnabled", false);
    return v.is_boolean() && v.get<bool>();
}

const Json kDisabled = {{"disabled", true}};

// Waits for a blocking piece; a piece that ends abnormally fails the command with the runtime's
// description.
template <class F>
auto await_blocking(F fn) {
    auto task = core::runtime().blocking(std::move(fn));
    try {
        return task.get();
    } catch (...) {
        throw CommandError(core::describe_task_failure(std::current_exception()));
    }
}

}  // namespace

Json cmd_val_status(CommandContext& ctx, const std::vector<Json>&) {
    if (!live_enabled(*ctx.store)) return kDisabled;
    Json status = await_blocking([] { return analysis::read_presence(); });
    analysis::log_client_status(status);
    return status;
}

Json cmd_val_live_match(CommandContext& ctx, const std::vector<Json>&) {
    if (!live_enabled(*ctx.store)) return kDisabled;
    const Json region = ctx.store->get("riotRegion", "na");
    // A stored region that is not text counts as absent, because get<std::string>() would throw on
    // it.
    std::string text = region.is_string() ? region.get<std::string>() : "na";
    analysis::ContentTables content = analysis::load_content(*ctx.store);
    // The piece owns its region and tables, so it needs no store; mutable lets it move them on.
    return await_blocking([text = std::move(text), content = std::move(content)]() mutable {
        return analysis::live_match_task(std::move(text), std::move(content));
    });
}

Json cmd_val_launch(CommandContext&, const std::vector<Json>&) {
    const std::optional<std::string> failure = await_blocking([] { return analysis::launch_riot_client(); });
    // Logged before the throw, so a failed launch leaves its record too.
    core::log_step("client:launch", analysis::launch_record(failure));
    if (failure) throw CommandError(*failure);
    return nullptr;
}

}  // namespace app
