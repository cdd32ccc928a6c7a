// build_context: configuration + assets + ACL + scopes, validated (context.h).
#include "context.h"

#include "paths.h"

namespace quorvel {

std::unique_ptr<Context> build_context(const Flavour& flavour) {
  return build_context(flavour, app_data_dir());
}

// The configuration comes first because the ACL and both scopes are built from it. Any throw
// discards the half-built Context, so callers get a complete one or none.
std::unique_ptr<Context> build_context(const Flavour& flavour, const std::filesystem::path& data_dir) {
  auto ctx = std::make_unique<Context>();
  ctx->config = parse_config(flavour.config_json);
  const Config& c = ctx->config;
  if (c.identifier != kAppIdentifier)
    throw ConfigError("invalid configuration: identifier \"" + c.identifier + "\" is not " + std::string(kAppIdentifier));
  ctx->assets = AssetTable(flavour.assets);
  // AssetTable::resolve falls back to this entry, so requiring it here means every later request
  // path resolves to something.
  if (!ctx->assets.find("/index.html")) throw ConfigError("invalid configuration: no /index.html among the assets");
  ctx->acl = Acl(c.permissions);
  ctx->app_data_dir = data_dir;
  ctx->fs_scope = FsScope(c.fs_scope, data_dir);
  ctx->opener_scope = OpenerScope(c.opener_scope);
  return ctx;
}

}  // namespace quorvel
