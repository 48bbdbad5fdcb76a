#pragma once
// The core's own immediate commands: opening a web address or the feedback
// page with the system's default handler, and the machine's diagnostics.
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/command.h"
#include "lib/system_info.h"
#include "util/result.h"

namespace tamsel {

inline constexpr std::string_view kInvalidUrl = "URL non valido";
inline constexpr std::string_view kOnlyPlainWebLinks = "Sono consentiti solo link web HTTP/HTTPS senza credenziali";

// Parses `url` as an absolute URL and accepts it only as an http or https
// address with a host and without user name or password; answers its
// serialisation, or one of the two messages above.
Result<std::string> normalise_external_link(std::string_view url);

// Each answers through `resolver` exactly once: null once the system's opener
// has finished, or the refusal or the opener's error text. The answer may come
// later, on the main thread; the caller does not wait.
void open_external_link(AppHandle& app, const std::string& url, std::shared_ptr<Resolver> resolver);
void open_feedback_page(AppHandle& app, std::shared_ptr<Resolver> resolver);

// A fresh reading of the machine's memory and processors; never fails.
SystemDiagnostics get_system_diagnostics();

}  // namespace tamsel
