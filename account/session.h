#pragma once
// The stored session: restore checks the token against the service and tells the pages what it
// found; sign-out ends the session on the service and always forgets the token.
#include <string_view>

#include "account/service_call.h"

namespace account {

// POST /api/account/logout with the token; the result is not used.
ServiceResult logout_request(const Service& service, std::string_view token);

// The command bodies. tovrik_restore answers an AccountResult and fails only when its task does;
// tovrik_logout always answers {"ok": true}.
Json tovrik_restore(const Service& service);
Json tovrik_logout(const Service& service);

}  // namespace account
