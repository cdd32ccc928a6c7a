// Round trips page -> host -> page through window.__QV_HOST__.invoke in the real host:
// a trivial host command, a plugin command (worker pool), and vorl_db_query of one row
// (the per-statement cost of the device store). Each series is 2,000 sequential calls
// timed inside the page; prints median, p99 and mean in milliseconds. $QV_PROBE_EXE
// names another quorvel-probe to measure instead of this build's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "probe_harness.h"

using namespace quorvel::probe;

namespace {

constexpr int kCalls = 2000;

bool series(ProbeHost& host, const char* label, const std::string& cmd, const json& args) {
  host.step({{"op", "bench"}, {"cmd", cmd}, {"args", args}, {"n", 100}}, "main", std::chrono::seconds(60));  // warm-up
  Result r = host.step({{"op", "bench"}, {"cmd", cmd}, {"args", args}, {"n", kCalls}}, "main", std::chrono::seconds(300));
  if (!r.ok) {
    std::printf("%-34s failed: %s\n", label, r.error.c_str());
    return false;
  }
  std::vector<double> samples = r.value["samples"].get<std::vector<double>>();
  if (samples.size() != static_cast<std::size_t>(kCalls)) {
    std::printf("%-34s %zu samples, expected %d\n", label, samples.size(), kCalls);
    return false;
  }
  double plain = r.value["back_to_back_ms"].get<double>();
  std::printf("%-30s calls %d  median %.3f ms  p99 %.3f ms  (back to back: mean %.3f ms)\n", label, kCalls,
              percentile(samples, 50), percentile(samples, 99), plain / kCalls);
  return true;
}

}  // namespace

int main() {
  if (ProbeHost::display().empty()) {
    std::fprintf(stderr, "host-ipc: QV_TEST_DISPLAY is not set\n");
    return 1;
  }
  // $QV_PROBE_EXE: another build of the probe flavour, to compare builds.
  const char* exe = std::getenv("QV_PROBE_EXE");
  ProbeHost host(exe && *exe ? exe : QV_PROBE_EXE);
  host.start();
  if (!host.wait_page("main")) {
    std::fprintf(stderr, "host-ipc: the probe page never started\n");
    return 1;
  }
  host.invoke("close_splashscreen");

  std::string dir = host.invoke("plugin:path|resolve_directory", {{"directory", "AppData"}}).value;
  host.invoke("plugin:fs|mkdir", {{"path", "vorls"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}});
  std::string story = host.invoke("plugin:path|join", {{"paths", {dir, "vorls", "bench.vorl"}}}).value;
  std::string idle = host.invoke("plugin:path|join", {{"paths", {dir, "vorls", "never-opened.vorl"}}}).value;
  bool ok = host.invoke("vorl_db_open", {{"path", story}}).ok;
  for (const char* sql : {"CREATE TABLE blocks (block_id TEXT PRIMARY KEY, rev_no INTEGER, body TEXT)",
                          "INSERT INTO blocks VALUES ('b-1', 1, 'It was a dark and stormy night.')"})
    ok = ok && host.invoke("vorl_db_execute", {{"path", story}, {"sql", sql}, {"params", json::array()}}).ok;
  if (!ok) {
    std::fprintf(stderr, "host-ipc: could not prepare the story file\n");
    return 1;
  }

  bool all = true;
  all &= series(host, "host command (vorl_db_close)", "vorl_db_close", {{"path", idle}});
  all &= series(host, "plugin command (app|version)", "plugin:app|version", json::object());
  all &= series(host, "vorl_db_query, one row", "vorl_db_query",
                {{"path", story}, {"sql", "SELECT block_id, rev_no, body FROM blocks WHERE block_id = ?"},
                 {"params", {"b-1"}}});
  return all ? 0 : 1;
}
