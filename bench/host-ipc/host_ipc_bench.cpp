// Round trips page -> host -> page through window.__QV_HOST__.invoke in the real host:
// a trivial host command, a plugin command (worker pool), and vorl_db_query of one row
// (the per-statement cost of the device store). Each series is 2,000 sequential calls
// timed inside the page; prints median, p99 and mean in milliseconds.
//
// $QV_PROBE_EXE names another quorvel-probe to measure instead of this build's.
// $QV_BASELINE_PROBE_EXE names an earlier build to compare with: both hosts run side by
// side (each on its own data folder) and take turns in rounds of 400 calls, so a busy
// machine slows both alike; prints both medians and the ratio this build / baseline.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "probe_harness.h"

using namespace quorvel::probe;

namespace {

constexpr int kCalls = 2000;
constexpr int kRoundCalls = 400;
constexpr int kRounds = 5;

struct Series {
  const char* label;
  std::string cmd;
  json args;  // "%STORY%" and "%IDLE%" stand for the host's own paths
};

// A started host with its story file ready; nullptr (and a message) on failure.
struct Bench {
  std::unique_ptr<ProbeHost> host;
  std::string story, idle;
};

std::unique_ptr<Bench> start(const std::string& exe) {
  auto b = std::make_unique<Bench>();
  b->host = std::make_unique<ProbeHost>(exe);
  ProbeHost& host = *b->host;
  host.start();
  if (!host.wait_page("main")) {
    std::fprintf(stderr, "host-ipc: the probe page of %s never started\n", exe.c_str());
    return nullptr;
  }
  host.invoke("close_splashscreen");
  std::string dir = host.invoke("plugin:path|resolve_directory", {{"directory", "AppData"}}).value;
  host.invoke("plugin:fs|mkdir", {{"path", "vorls"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}});
  b->story = host.invoke("plugin:path|join", {{"paths", {dir, "vorls", "bench.vorl"}}}).value;
  b->idle = host.invoke("plugin:path|join", {{"paths", {dir, "vorls", "never-opened.vorl"}}}).value;
  bool ok = host.invoke("vorl_db_open", {{"path", b->story}}).ok;
  for (const char* sql : {"CREATE TABLE blocks (block_id TEXT PRIMARY KEY, rev_no INTEGER, body TEXT)",
                          "INSERT INTO blocks VALUES ('b-1', 1, 'It was a dark and stormy night.')"})
    ok = ok && host.invoke("vorl_db_execute", {{"path", b->story}, {"sql", sql}, {"params", json::array()}}).ok;
  if (!ok) {
    std::fprintf(stderr, "host-ipc: could not prepare the story file\n");
    return nullptr;
  }
  return b;
}

json args_for(const Bench& b, const json& args) {
  json out = args;
  if (out.value("path", "") == "%STORY%") out["path"] = b.story;
  if (out.value("path", "") == "%IDLE%") out["path"] = b.idle;
  return out;
}

// One bench step of `n` calls: its per-call samples and the back-to-back total.
bool run(const Bench& b, const Series& s, int n, std::vector<double>& samples, double& back_to_back_ms) {
  Result r = b.host->step({{"op", "bench"}, {"cmd", s.cmd}, {"args", args_for(b, s.args)}, {"n", n}}, "main",
                          std::chrono::seconds(300));
  if (!r.ok) {
    std::printf("%-34s failed: %s\n", s.label, r.error.c_str());
    return false;
  }
  auto got = r.value["samples"].get<std::vector<double>>();
  if (got.size() != static_cast<std::size_t>(n)) {
    std::printf("%-34s %zu samples, expected %d\n", s.label, got.size(), n);
    return false;
  }
  samples.insert(samples.end(), got.begin(), got.end());
  back_to_back_ms += r.value["back_to_back_ms"].get<double>();
  return true;
}

bool single(const Bench& b, const Series& s) {
  std::vector<double> warm, samples;
  double ignored = 0, plain = 0;
  run(b, s, 100, warm, ignored);
  if (!run(b, s, kCalls, samples, plain)) return false;
  std::printf("%-30s calls %d  median %.3f ms  p99 %.3f ms  (back to back: mean %.3f ms)\n", s.label, kCalls,
              percentile(samples, 50), percentile(samples, 99), plain / kCalls);
  return true;
}

bool compared(const Bench& base, const Bench& mine, const Series& s) {
  std::vector<double> warm, before, after;
  double ignored = 0, before_ms = 0, after_ms = 0;
  run(base, s, 100, warm, ignored);
  run(mine, s, 100, warm, ignored);
  for (int round = 0; round < kRounds; ++round) {
    bool base_first = round % 2 == 0;
    const Bench& first = base_first ? base : mine;
    const Bench& second = base_first ? mine : base;
    if (!run(first, s, kRoundCalls, base_first ? before : after, base_first ? before_ms : after_ms)) return false;
    if (!run(second, s, kRoundCalls, base_first ? after : before, base_first ? after_ms : before_ms)) return false;
  }
  const int n = kRounds * kRoundCalls;
  double b50 = percentile(before, 50), a50 = percentile(after, 50);
  std::printf("%-30s calls %d each  median baseline %.3f ms, this build %.3f ms (ratio %.3f)  "
              "back to back: mean %.3f -> %.3f ms (ratio %.3f)\n",
              s.label, n, b50, a50, a50 / b50, before_ms / n, after_ms / n, after_ms / before_ms);
  return true;
}

}  // namespace

int main() {
  if (ProbeHost::display().empty()) {
    std::fprintf(stderr, "host-ipc: QV_TEST_DISPLAY is not set\n");
    return 1;
  }
  const char* exe = std::getenv("QV_PROBE_EXE");
  const char* baseline_exe = std::getenv("QV_BASELINE_PROBE_EXE");
  auto mine = start(exe && *exe ? exe : QV_PROBE_EXE);
  if (!mine) return 1;
  std::unique_ptr<Bench> baseline;
  if (baseline_exe && *baseline_exe && !(baseline = start(baseline_exe))) return 1;

  const Series series[] = {
      {"host command (vorl_db_close)", "vorl_db_close", {{"path", "%IDLE%"}}},
      {"plugin command (app|version)", "plugin:app|version", json::object()},
      {"vorl_db_query, one row", "vorl_db_query",
       {{"path", "%STORY%"},
        {"sql", "SELECT block_id, rev_no, body FROM blocks WHERE block_id = ?"},
        {"params", {"b-1"}}}},
  };
  bool all = true;
  for (const auto& s : series) all &= baseline ? compared(*baseline, *mine, s) : single(*mine, s);
  return all ? 0 : 1;
}
