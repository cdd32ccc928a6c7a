// Start-up: the state registry, the start-up thread (name, 8 MiB stack, exit 101),
// the registration order of run(), window creation on the first ready event and the
// splash hand-over through the Shell interface.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "run.h"
#include "splash.h"
#include "test_util.h"
#include "vorl_db.h"

namespace {

TEST(StateRegistry, SecondRegistrationOfATypeIsAlreadyManaged) {
  quorvel::StateRegistry registry;
  quorvel::manage_vorl_db_state(registry, "/tmp/x/vorls");
  try {
    quorvel::manage_vorl_db_state(registry, "/tmp/y/vorls");
    FAIL() << "registered twice";
  } catch (const quorvel::Panic& e) {
    EXPECT_STREQ(e.what(), "state for type VorlDbState is already being managed");
  }
  EXPECT_EQ(registry.get<quorvel::VorlDbState>()->vorls_dir(), "/tmp/x/vorls");
  EXPECT_EQ(registry.get<int>(), nullptr);
}

TEST(StartupThread, IsNamedWithAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  auto ctx = quorvel::build_context_on_startup_thread([&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return std::make_unique<quorvel::Context>();
  });
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(name, "qv-context");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_TRUE(other_thread);
}

TEST(StartupThreadDeathTest, AFailureWritesOneLineAndExits101) {
  EXPECT_EXIT(quorvel::build_context_on_startup_thread(
                  []() -> std::unique_ptr<quorvel::Context> { throw std::runtime_error("broken\nconfig"); }),
              ::testing::ExitedWithCode(101), "^the generated context panicked during creation: broken config\n$");
}

TEST(RunDeathTest, BadctxExitsBeforeTheShellIsBuilt) {
  quorvel::HeadlessShell shell;
  EXPECT_EXIT(quorvel::run(shell, quorvel::flavour_badctx()), ::testing::ExitedWithCode(101),
              "^the generated context panicked during creation: invalid configuration: duplicate window label \"main\"\n$");
}

class Assembled : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  quorvel::HeadlessShell shell;
  std::unique_ptr<quorvel::App> app;
  void SetUp() override {
    setenv("XDG_DATA_HOME", tmp.str().c_str(), 1);
    app = quorvel::assemble_app(shell, quorvel::flavour_product());
  }
};

TEST_F(Assembled, PluginsStateAndContextInTheirOrder) {
  EXPECT_EQ(app->plugin_order(), (std::vector<std::string>{"fs", "opener", "updater", "dialog"}));
  auto state = app->state().get<quorvel::VorlDbState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->vorls_dir(), tmp.path / "com.quorvel.desktop" / "vorls");
  EXPECT_EQ(state->open_count(), 0u);
  ASSERT_TRUE(app->has_context());
  EXPECT_EQ(app->context().app_data_dir, tmp.path / "com.quorvel.desktop");
  EXPECT_FALSE(shell.built);  // the backend is built only by run(), after the context
}

TEST_F(Assembled, FirstReadyCreatesMainThenSplashThenCallsTheHookOnce) {
  int hook_calls = 0;
  app->set_setup_hook([&](quorvel::App&) {
    ++hook_calls;
    shell.log.push_back("setup");
  });
  app->on_ready();
  app->on_ready();
  EXPECT_EQ(shell.log, (std::vector<std::string>{"create main", "create splashscreen", "setup"}));
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(shell.windows, (std::map<std::string, bool>{{"main", false}, {"splashscreen", true}}));
}

TEST_F(Assembled, SplashFallbackShowsMainThenClosesSplash) {
  app->set_setup_hook([](quorvel::App& a) { quorvel::on_setup(a, std::chrono::milliseconds(50)); });
  app->on_ready();
  shell.log.clear();
  ASSERT_TRUE(shell.wait_and_drain(5000));
  EXPECT_EQ(shell.log, (std::vector<std::string>{"show main", "close splashscreen"}));
  EXPECT_EQ(shell.windows, (std::map<std::string, bool>{{"main", true}}));
}

TEST_F(Assembled, SplashFallbackDoesNothingOnceMainIsVisible) {
  app->on_ready();
  shell.show_window("main");
  shell.log.clear();
  quorvel::splash_fallback_step(*app);
  EXPECT_TRUE(shell.log.empty());
  EXPECT_EQ(shell.windows.count("splashscreen"), 1u);
}

TEST_F(Assembled, SplashFallbackLeavesTheSplashWhenMainIsGone) {
  app->on_ready();
  shell.close_window("main");
  shell.log.clear();
  quorvel::splash_fallback_step(*app);
  EXPECT_TRUE(shell.log.empty());
  EXPECT_EQ(shell.windows, (std::map<std::string, bool>{{"splashscreen", true}}));
}

// run() end to end with the headless backend: windows created, the hand-over, and the
// loop ending with 0 when the last window closes.
class ClosingShell : public quorvel::HeadlessShell {
 public:
  void create_window(const quorvel::WindowSpec& spec) override {
    HeadlessShell::create_window(spec);
    if (spec.label == "splashscreen") {
      post([this] { close_window("splashscreen"); });
      post([this] { close_window("main"); });
    }
  }
};

TEST(Run, EndsWithZeroWhenTheLastWindowCloses) {
  qvtest::TempDir tmp;
  setenv("XDG_DATA_HOME", tmp.str().c_str(), 1);
  ClosingShell shell;
  EXPECT_EQ(quorvel::run(shell, quorvel::flavour_product()), 0);
  EXPECT_TRUE(shell.built);
  EXPECT_EQ(shell.log, (std::vector<std::string>{"create main", "create splashscreen", "close splashscreen", "close main"}));
}

}  // namespace
