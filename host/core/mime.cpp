// MIME types by file extension.
#include "mime.h"

#include <utility>

namespace quorvel {
namespace {

// Takes the text after the last dot of the file name, lower-cases it and searches a fixed table;
// whatever finds no match gets the generic binary type. Lowering touches A to Z only, so the
// result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string mime_for_path(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  static const std::pair<const char*, const char*> table[] = {
      {"html", "text/html"},          {"htm", "text/html"},           {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"css", "text/css"},            {"json", "application/json"},
      {"map", "application/json"},    {"wasm", "application/wasm"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},           {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},           {"webp", "image/webp"},         {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},        {"woff", "font/woff"},          {"ttf", "font/ttf"},
      {"otf", "font/otf"},            {"eot", "application/vnd.ms-fontobject"},
      {"txt", "text/plain"},          {"webmanifest", "application/manifest+json"}};
  // For "name." this is the empty text, which matches no row; "x.tar.JS" gives "js".
  std::string ext = lower(path.substr(dot + 1));
  for (const auto& [e, m] : table)
    if (ext == e) return m;
  return "application/octet-stream";
}

}  // namespace quorvel
