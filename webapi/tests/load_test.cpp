// Load: 32 concurrent writers, each making 200 chapter-pack uploads on their own story, plus
// conflicting uploads by all of them on one contended chapter. Afterwards every accepted
// upload is stored exactly, every refused one got 409, and the database passes
// integrity_check. Prints requests per second and latency percentiles; asserts no times.
// Then large bodies: the time to take a 2.5 MB body of one object with 160,000 members, and
// the server's peak memory around a refused compressed body that inflates to 70 MiB.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "harness.h"

using namespace qvtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWriters = 32;
constexpr int kUploads = 200;
constexpr int kContendedEvery = 20;  // one contended attempt after every 20 own uploads

struct Result {
  int status = 0;
  Json body;
};

class Session {
 public:
  Session(int port, std::string token) : client_("127.0.0.1", port), token_(std::move(token)) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
    client_.set_read_timeout(60);
  }
  Result send(const char *method, const std::string &path, const std::string &body, std::vector<double> &lat) {
    httplib::Headers h = {{"Authorization", "Bearer " + token_}};
    auto start = Clock::now();
    auto r = std::string(method) == "GET" ? client_.Get(path.c_str(), h)
                                          : client_.Post(path.c_str(), h, body, "application/json");
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    Result out;
    if (!r) return out;
    out.status = r->status;
    try {
      out.body = Json::parse(r->body);
    } catch (...) {
    }
    return out;
  }

 private:
  httplib::Client client_;
  std::string token_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

}  // namespace

TEST(Load, ConcurrentWritersAndConflictingUploads) {
  Server server({"--threads", "96"});
  std::vector<Writer> writers;
  std::vector<std::string> stories, segments, manifests;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(server.sign_up("Load Writer " + std::to_string(i)));
    const Writer &w = writers.back();
    Answer s = server.post("/api/" + w.uid + "/stories", Json{{"title", "Load " + std::to_string(i)}}, w.token);
    ASSERT_EQ(s.status, 200);
    stories.push_back(s.body["id"]);
    segments.push_back(s.body["segments"][0]["id"]);
    manifests.push_back(server.get("/api/" + w.uid + "/stories/" + stories.back() + "/segments/" + segments.back(), w.token)
                            .body["manifest_id"]);
  }
  // The contended chapter: one owner's story, written from 32 devices at once.
  const Writer &owner = writers[0];
  std::string contended_story = server.post("/api/" + owner.uid + "/stories", Json{{"title", "Contended"}}, owner.token).body["id"];
  std::string contended_path = "/api/" + owner.uid + "/stories/" + contended_story + "/segments/" +
                               server.get("/api/" + owner.uid + "/stories/" + contended_story, owner.token)
                                   .body["segments"][0]["id"]
                                   .get<std::string>();

  std::vector<std::vector<double>> latencies(kWriters);
  std::vector<Json> last_pack(kWriters);
  std::vector<std::string> failures(kWriters);
  std::mutex m;
  std::set<std::string> accepted_blocks, refused_blocks;
  std::atomic<int> requests{0}, conflicts{0};

  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      Session own(server.port(), writers[i].token), dev(server.port(), owner.token);
      std::string path = "/api/" + writers[i].uid + "/stories/" + stories[i] + "/segments/" + segments[i] + "/pack";
      auto &lat = latencies[i];
      for (int u = 0; u < kUploads && failures[i].empty(); ++u) {
        Json pack = chapter_pack(manifests[i], u + 1, {"writer " + std::to_string(i) + " upload " + std::to_string(u), "tail"});
        Json body = {{"pack", pack}, {"base", {{"manifestId", manifests[i]}, {"counter", u}}}, {"word_count", 6}};
        Result r = own.send("POST", path, body.dump(), lat);
        ++requests;
        if (r.status != 200 || r.body != Json{{"manifestId", manifests[i]}, {"counter", u + 1}}) {
          failures[i] = "own upload " + std::to_string(u) + " answered " + std::to_string(r.status) + " " + r.body.dump();
          break;
        }
        last_pack[i] = pack;
        if ((u + 1) % kContendedEvery != 0) continue;
        // One contended attempt: fetch the current chapter, add a block, upload on that base.
        Result got = dev.send("GET", contended_path, "", lat);
        ++requests;
        if (got.status != 200) {
          failures[i] = "contended fetch answered " + std::to_string(got.status);
          break;
        }
        Json next = got.body["content"];
        std::string mid = got.body["manifest_id"];
        long long counter = got.body["save_counter"];
        std::string block = "w" + std::to_string(i) + "-a" + std::to_string(u);
        next["manifests"][0]["save_counter"] = counter + 1;
        next["manifests"][0]["entries"].push_back(Json{{"block_id", block}, {"rev_no", 0}});
        next["revisions"].push_back(Json{{"block_id", block}, {"rev_no", 0}, {"content", sealed(block)},
                                         {"created_in_phase", "drafting"}, {"created_at", 1}, {"last_edited_at", 1},
                                         {"settled_at", nullptr}, {"word_count", 1}});
        Json up = {{"pack", next}, {"base", {{"manifestId", mid}, {"counter", counter}}}};
        Result r2 = dev.send("POST", contended_path + "/pack", up.dump(), lat);
        ++requests;
        std::lock_guard<std::mutex> lock(m);
        if (r2.status == 200) {
          accepted_blocks.insert(block);
        } else if (r2.status == 409) {
          refused_blocks.insert(block);
          ++conflicts;
        } else {
          failures[i] = "contended upload answered " + std::to_string(r2.status);
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int i = 0; i < kWriters; ++i) ASSERT_TRUE(failures[i].empty()) << "writer " << i << ": " << failures[i];

  // Every accepted upload stored exactly; the contended chapter holds exactly the accepted blocks.
  for (int i = 0; i < kWriters; ++i) {
    Answer a = server.get("/api/" + writers[i].uid + "/stories/" + stories[i] + "/segments/" + segments[i], writers[i].token);
    EXPECT_EQ(a.body["content"], last_pack[i]) << "writer " << i;
    EXPECT_EQ(a.body["save_counter"], kUploads) << "writer " << i;
  }
  Answer final_pack = server.get(contended_path, owner.token);
  std::set<std::string> stored;
  for (const auto &e : final_pack.body["content"]["manifests"][0]["entries"]) stored.insert(e["block_id"]);
  EXPECT_EQ(stored, accepted_blocks);
  EXPECT_EQ(final_pack.body["save_counter"].get<size_t>(), accepted_blocks.size());
  EXPECT_EQ(accepted_blocks.size() + refused_blocks.size(), static_cast<size_t>(kWriters * (kUploads / kContendedEvery)));
  EXPECT_GT(accepted_blocks.size(), 0u);
  EXPECT_EQ(sql_text(server.db_path(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql_text(server.db_path(), "PRAGMA foreign_key_check"), "");
  EXPECT_TRUE(server.alive());

  std::vector<double> all;
  for (auto &l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::printf("load: %d writers, %d requests in %.1f s: %.0f requests/s; latency p50 %.1f ms, p99 %.1f ms; "
              "contended uploads %zu accepted, %d refused with 409\n",
              kWriters, requests.load(), seconds, requests.load() / seconds, percentile(all, 0.5), percentile(all, 0.99),
              accepted_blocks.size(), conflicts.load());
}

TEST(Load, LargeBodies) {
  Server server;  // the default body limit, 32 MiB
  Writer w = server.sign_up("Large Bodies");
  Answer s = server.post("/api/" + w.uid + "/stories", Json{{"title", "Large"}}, w.token);
  ASSERT_EQ(s.status, 200);
  std::string path = "/api/" + w.uid + "/stories/" + s.body["id"].get<std::string>();
  ASSERT_EQ(server.get(path, w.token).status, 200);

  // Refused before it is held inflated: the peak stays near the idle figure.
  long idle_rss = memory_kib(server.pid(), "VmRSS"), idle_peak = memory_kib(server.pid(), "VmHWM");
  std::string bomb = gzip("{\"title\":\"" + std::string(70u << 20, 'x') + "\"}");
  Answer refused = server.post_as(path, bomb, "application/json", {{"Content-Encoding", "gzip"}}, w.token);
  EXPECT_EQ(refused.status, 413);
  long peak = memory_kib(server.pid(), "VmHWM");
  EXPECT_LE(peak, 2 * idle_rss);
  std::printf("large bodies: %.0f KB gzip inflating to 70 MiB refused with %d; server memory idle %.1f MB "
              "(peak so far %.1f MB), peak after %.1f MB (%.2fx idle)\n",
              bomb.size() / 1e3, refused.status, idle_rss / 1024.0, idle_peak / 1024.0, peak / 1024.0,
              static_cast<double>(peak) / idle_rss);

  // One object of 160,000 members: parsed whole, then refused for its first unknown key.
  std::string wide = "{";
  for (int i = 0; i < 160000; ++i) wide += "\"m" + std::to_string(100000 + i) + "\":" + std::to_string(10000 + i % 90000) + ",";
  wide.back() = '}';
  std::vector<double> times;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    Answer a = server.post_raw(path, wide, w.token);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ASSERT_EQ(a.status, 400) << a.raw.substr(0, 200);
    EXPECT_EQ(a.statusMessage(), "The story has no setting called \"m100000\".");
  }
  std::printf("large bodies: %.2f MB body, one object of 160000 members, answered in %.0f ms (median of 3)\n",
              wide.size() / 1e6, percentile(times, 0.5));
  EXPECT_TRUE(server.alive());
}
