/*
 * The target must first be a document of the page's own scheme; the kind of navigation then
 * decides.
 */
#include "navigation_policy.h"

#include "channel_protocol.h"

namespace tamsel::shell {

namespace {

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

bool navigation_allowed(NavigationKind kind, std::string_view target, std::string_view current) {
    if (!is_own_page_uri(target)) return false;
    switch (kind) {
        case NavigationKind::form_submitted:
        case NavigationKind::form_resubmitted:
            return false;
        case NavigationKind::link_clicked:
            // A clicked link may only change the fragment: "…/index.html#a" to "…/index.html#b"
            // passes, while "…/other.html" does not. Before the first load, every clicked link is
            // refused.
            return !current.empty() && without_fragment(target) == without_fragment(current);
        case NavigationKind::back_forward:
        case NavigationKind::reload:
        case NavigationKind::other:
            return true;
    }
    // Reached only for a value outside the enum, which is refused.
    return false;
}

}  // namespace tamsel::shell
