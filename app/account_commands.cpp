#include "app/account_commands.h"

#include "account/session.h"
#include "account/signin.h"
#include "account/support.h"
#include "core/os_label.h"

namespace app {

namespace {

void open_in_browser(const std::string& url) { platform::open_url(url); }

}  // namespace

Json cmd_tovrik_login(CommandContext&, const std::vector<Json>&) {
    return account::tovrik_login(account::Service{}, open_in_browser);
}

Json cmd_tovrik_cancel_login(CommandContext&, const std::vector<Json>&) { return account::tovrik_cancel_login(); }

Json cmd_tovrik_restore(CommandContext&, const std::vector<Json>&) {
    return account::tovrik_restore(account::Service{});
}

Json cmd_tovrik_logout(CommandContext&, const std::vector<Json>&) { return account::tovrik_logout(account::Service{}); }

Json cmd_support_status(CommandContext&, const std::vector<Json>&) {
    return account::support_status(account::Service{});
}

Json cmd_support_send_logs(CommandContext& ctx, const std::vector<Json>&) {
    Store* store = ctx.store;
    return account::support_send_logs(account::Service{}, [store] {
        return account::ReportFacts{core::os_label(), platform::webview_version(), store ? store->len() : 0};
    });
}

}  // namespace app
