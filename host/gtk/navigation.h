// Navigation rules of every web view: top-level pages stay on the app origin (a link
// click to a URL in the opener scope opens outside instead), no new windows, a dropped
// file never replaces the page. Attached by HostWindow.
#pragma once

#include <string_view>

namespace quorvel {

class HostWindow;

/// True when `uri` is a page of `origin` ("quorvel://localhost"): the origin followed by
/// "/" or the end of the text.
bool is_own_origin(std::string_view origin, std::string_view uri);

void attach_navigation_policy(HostWindow& window);

}  // namespace quorvel
