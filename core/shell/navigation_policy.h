#pragma once
// Where the view may go: it never leaves the application's own page.
#include <string_view>

namespace tamsel::shell {

enum class NavigationKind { link_clicked, form_submitted, form_resubmitted, back_forward, reload, other };

// Decides a navigation of the view to `target` while it shows `current`
// (empty before the first load). Only documents of the page's own origin are
// reached; a clicked link may only move within the document it is in, and a
// form never submits.
bool navigation_allowed(NavigationKind kind, std::string_view target, std::string_view current);

}  // namespace tamsel::shell
