// One host per data folder: the lock and hand-over of claim_instance within one process
// (a second claim opens the lock file anew, as a second launch would), and what the
// first host shows when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app.h"
#include "headless_shell.h"
#include "instance.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

TEST(Instance, ALaterClaimHandsOverToTheFirst) {
  qvtest::TempDir tmp;
  const auto data = tmp.path / "new" / "com.quorvel.desktop";  // made when missing
  std::atomic<int> asked{0};
  EXPECT_EQ(quorvel::claim_instance(data, [&] { ++asked; }), quorvel::InstanceRole::first);
  EXPECT_EQ(quorvel::claim_instance(data, [] {}, 2s), quorvel::InstanceRole::handed_over);
  EXPECT_EQ(quorvel::claim_instance(data, [] {}, 2s), quorvel::InstanceRole::handed_over);
  for (int i = 0; i < 100 && asked < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(asked, 2);
  // Another folder is another host's.
  EXPECT_EQ(quorvel::claim_instance(tmp.path / "other", [] {}), quorvel::InstanceRole::first);
}

TEST(Instance, AHostThatNeverAnswersStillEndsTheLaterLaunch) {
  qvtest::TempDir tmp;
  EXPECT_EQ(quorvel::claim_instance(tmp.path, [] {}), quorvel::InstanceRole::first);
  std::filesystem::remove(tmp.path / "instance.fifo");  // nobody reads requests any more
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  EXPECT_EQ(quorvel::claim_instance(tmp.path, [] {}, 300ms), quorvel::InstanceRole::handed_over);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "another Quorvel is running for " + tmp.str() + " but did not answer\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Instance, TheFirstHostShowsItsWindow) {
  struct Case {
    const char* name;
    std::map<std::string, bool> windows;  // label -> visible
    std::vector<std::string> log;
  } cases[] = {
      {"main shown", {{"main", true}}, {"focus main"}},
      {"still starting", {{"main", false}, {"splashscreen", true}}, {"focus splashscreen"}},
      {"main hidden", {{"main", false}}, {"show main", "focus main"}},
  };
  for (const auto& c : cases) {
    quorvel::HeadlessShell shell;
    quorvel::App app(shell);
    shell.windows = c.windows;
    quorvel::show_for_later_launch(app);
    EXPECT_EQ(shell.log, c.log) << c.name;
  }
}

}  // namespace
