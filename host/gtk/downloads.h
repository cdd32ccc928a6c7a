// Downloads started by a page (a link with "download", a blob URL) are saved where the
// writer chooses in a save dialog, never silently into the home folder.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel {

void attach_downloads(WebKitWebContext* context);

}  // namespace quorvel
