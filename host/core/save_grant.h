// The one path the save dialog last answered: the only place outside the fs scope that
// plugin:fs|write_file may write, once.
#pragma once

#include <string>

namespace quorvel {

// Records `path` (absolute, as the dialog answered it), replacing any earlier one.
void grant_save_path(const std::string& path);

// True, and the grant spent, when `path` is the granted one (compared normalised).
bool take_save_grant(const std::string& path);

}  // namespace quorvel
