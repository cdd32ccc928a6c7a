// Files compiled into the backend at build time (embed_files.cmake): the page scripts of
// scripts/, the error page of pages/ and the window icon. The generated object defines the byte arrays.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::embedded {

struct File {
  const unsigned char* data;
  std::size_t size;
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

File bridge_script();        // scripts/bridge.js: window.__QV_HOST__
File opener_click_script();  // scripts/opener-click.js
File dialog_script();        // scripts/dialog.js: alert and confirm
File gave_up_page();         // pages/gave-up.html: a window whose page keeps dying
File window_icon_rgba();     // assets/icons/32x32.rgba: 32 x 32 RGBA, 4,096 bytes

}  // namespace quorvel::embedded
