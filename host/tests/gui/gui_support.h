// Shared pieces of the GUI tests: a fixture that starts quorvel-probe on the test display
// and waits for its main page, and small helpers over ProbeHost.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "probe_harness.h"

namespace quorvel::probe {

using namespace std::chrono_literals;

class LiveHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ProbeHost::display().empty()) GTEST_SKIP() << "QV_TEST_DISPLAY is not set (scripts/test.sh sets it)";
    host = std::make_unique<ProbeHost>(QV_PROBE_EXE);
    host->start();
    ASSERT_TRUE(host->wait_page("main")) << "the probe page in \"main\" never called the harness";
  }
  void TearDown() override { host.reset(); }

  /// close_splashscreen, then wait until "main" is mapped and focused.
  void hand_over() {
    Result r = host->invoke("close_splashscreen");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(ProbeHost::eventually([&] {
      auto main = host->window("main");
      return main && main->mapped && host->active_window() == main->id;
    }));
  }

  /// Expect a failure answer with exactly `text`.
  static void expect_error(const Result& r, const std::string& text) {
    EXPECT_FALSE(r.ok) << "answered " << r.value.dump();
    EXPECT_EQ(text, r.error);
  }

  std::unique_ptr<ProbeHost> host;
};

}  // namespace quorvel::probe
