// MIME types by file extension, shared by the asset table and the build-time embedder.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

/// MIME type by file extension (lower-cased); "application/octet-stream" otherwise.
std::string mime_for_path(std::string_view path);

}  // namespace quorvel
