#pragma once
// Browser sign-in (OAuth with PKCE, S256): the program listens on 127.0.0.1 for the browser's
// return to /cb, opens the service's sign-in page with a challenge and the callback address,
// exchanges the returned code for a session token, stores it and fetches the profile.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/service_call.h"

namespace account {

inline constexpr std::chrono::seconds kSigninDeadline{300};
inline constexpr std::chrono::milliseconds kSigninPass{250};
inline constexpr std::size_t kMaxCodeBytes = 512;

// Set by tovrik_cancel_login, cleared when a sign-in starts; shared by every sign-in under way.
extern std::atomic<bool> signin_cancel_flag;

struct ExchangeOutcome {
    enum class Kind { Token, UpdateRequired, Failed };
    Kind kind = Kind::Failed;
    // The token, or a message for the user.
    std::string text;
};

enum class SigninPage { SignedIn, Cancelled, Failed, UpdateRequired };

// The page the listener answers the browser with; `host` names the download page.
std::string signin_result_page(SigninPage page, std::string_view host);

// BASE64URL(SHA-256(verifier)) without padding: 43 characters.
std::string pkce_challenge(std::string_view verifier);

// The keys of a callback query the sign-in reads. Keys are compared undecoded, the last value of
// a repeated key counts, values are percent-decoded ("+" stays "+", a stray "%" stays), and a
// value that is not UTF-8 once decoded becomes empty.
struct CallbackQuery {
    std::optional<std::string> state;
    std::optional<std::string> error;
    std::optional<std::string> code;
};
CallbackQuery parse_callback_query(std::string_view query);

// The sign-in page's address for a listener port, a state and a challenge.
std::string signin_url(const Service& service, int port, std::string_view state, std::string_view challenge);

// Opens the sign-in page in the user's browser; failures are the caller's to ignore.
using OpenUrl = std::function<void(const std::string& url)>;

// Trades the code for a token at /api/account/app-token (no Authorization header).
ExchangeOutcome exchange_code(const Service& service, std::string_view code, std::string_view verifier);

// GET /api/account/me with the token.
ServiceResult fetch_profile(const Service& service, std::string_view token);

// The whole browser flow, blocking: listener, sign-in page, waiting passes on the process clock,
// the callback's checks and the exchange. The listener is closed before it returns.
ExchangeOutcome run_browser_signin(const Service& service, const OpenUrl& open_url);

// The command bodies: tovrik_login answers an AccountResult or throws CommandError with the
// user's text; tovrik_cancel_login logs "auth:cancel" and sets the flag.
Json tovrik_login(const Service& service, const OpenUrl& open_url);
Json tovrik_cancel_login();

}  // namespace account
