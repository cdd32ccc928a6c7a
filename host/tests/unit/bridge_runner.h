// Runs the qv-bridge executable (QV_BRIDGE) over message lines with XDG_DATA_HOME in a
// temporary folder, for the tests that replay messages through the real dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_util.h"

namespace qvtest {

/// How qv-bridge is started besides its data folder.
struct BridgeRun {
  std::string env;   // more variables, "NAME=value ..."
  std::string args;  // its options
};

/// One reply envelope per line of standard output, in order; expects exit status 0 (a
/// crash, or a command never answered within two minutes, shows as a failure and fewer
/// replies).
inline std::vector<nlohmann::json> run_bridge_lines(const TempDir& tmp, const std::vector<std::string>& lines,
                                                    const BridgeRun& run = {}) {
  const std::string in = tmp.str() + "/in.jsonl", out = tmp.str() + "/out.jsonl";
  {
    std::ofstream f(in);
    for (const std::string& line : lines) f << line << '\n';
  }
  const std::string cmd = "XDG_DATA_HOME='" + tmp.str() + "' " + run.env + " timeout 120 '" QV_BRIDGE "' " + run.args +
                          " < '" + in + "' > '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<nlohmann::json> replies;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) replies.push_back(nlohmann::json::parse(line));
  return replies;
}

inline std::vector<nlohmann::json> run_bridge(const TempDir& tmp, const std::vector<nlohmann::json>& messages,
                                              const BridgeRun& run = {}) {
  std::vector<std::string> lines;
  for (const auto& m : messages) lines.push_back(m.dump());
  return run_bridge_lines(tmp, lines, run);
}

}  // namespace qvtest
