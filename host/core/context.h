// The compiled-in context: the parsed configuration plus everything derived from it
// (asset table, ACL, fs and opener scopes, CSP base). Built once on the start-up thread
// (run.cpp) and read-only afterwards, so every thread may read it.
#pragma once

#include <filesystem>
#include <memory>

#include "acl.h"
#include "assets.h"
#include "config.h"
#include "flavour.h"
#include "scope.h"

namespace quorvel {

struct Context {
  Config config;
  AssetTable assets;
  Acl acl;
  FsScope fs_scope;
  OpenerScope opener_scope;
  std::filesystem::path app_data_dir;  // what "$APPDATA" means
};

/// Parse and validate the flavour's configuration and index its assets. Throws on any
/// fault (run() reports it as "the generated context panicked during creation").
/// `app_data_dir` defaults to the platform's application data folder.
std::unique_ptr<Context> build_context(const Flavour& flavour);
std::unique_ptr<Context> build_context(const Flavour& flavour, const std::filesystem::path& app_data_dir);

}  // namespace quorvel
