// Links, navigation and dialogs of the real host: the link-opener click script through
// the stand-in URL handler, navigation kept on our origin, alert/confirm and message boxes.
#include <algorithm>
#include <future>

#include "gui_support.h"

namespace quorvel::probe {
namespace {

using Links = LiveHost;
using Navigation = LiveHost;
using Dialogs = LiveHost;

// One row of the click table. A non-null `opens` stands both for the flag the page should report
// and for the URL the opener should log.
struct ClickCase {
  const char* name;
  const char* html;
  json init;
  bool prevent;      // the page itself prevents the default first
  const char* on;    // element clicked, default the anchor
  const char* opens;  // URL handed to the opener, or nullptr when left to the web view
};

// Checks each click twice: the page's own report right after the step, and the URL log once all
// rows have run. A link opened by mistake also makes the final list differ, so the rows with
// nullptr are covered by both checks.
TEST_F(Links, TheClickScriptOpensOnlyItsLinksOutside) {
  const json none = json::object();
  const ClickCase cases[] = {
      {"https target _blank", R"(<a href="https://example.com/a" target="_blank">x</a>)", none, false, nullptr,
       "https://example.com/a"},
      {"http target _blank", R"(<a href="http://example.com/b" target="_blank">x</a>)", none, false, nullptr,
       "http://example.com/b"},
      {"mailto target _blank", R"(<a href="mailto:writer@example.com" target="_blank">x</a>)", none, false, nullptr,
       "mailto:writer@example.com"},
      {"tel target _blank", R"(<a href="tel:+15551234" target="_blank">x</a>)", none, false, nullptr,
       "tel:+15551234"},
      {"ctrl click", R"(<a href="https://example.com/ctrl">x</a>)", {{"ctrlKey", true}}, false, nullptr,
       "https://example.com/ctrl"},
      {"shift click", R"(<a href="https://example.com/shift">x</a>)", {{"shiftKey", true}}, false, nullptr,
       "https://example.com/shift"},
      {"click inside the anchor", R"(<a href="https://example.com/span" target="_blank"><span>x</span></a>)", none,
       false, "span", "https://example.com/span"},
      {"plain click", R"(<a href="https://example.com/plain">x</a>)", none, false, nullptr, nullptr},
      {"middle button", R"(<a href="https://example.com/m" target="_blank">x</a>)", {{"button", 1}}, false, nullptr,
       nullptr},
      {"alt held", R"(<a href="https://example.com/alt" target="_blank">x</a>)", {{"altKey", true}}, false, nullptr,
       nullptr},
      {"meta held", R"(<a href="https://example.com/meta" target="_blank">x</a>)", {{"metaKey", true}}, false,
       nullptr, nullptr},
      {"other scheme", R"(<a href="ftp://example.com/f" target="_blank">x</a>)", none, false, nullptr, nullptr},
      {"our own page", R"(<a href="/stories" target="_blank">x</a>)", none, false, nullptr, nullptr},
      {"no href", R"(<a target="_blank">x</a>)", none, false, nullptr, nullptr},
      {"already prevented", R"(<a href="https://example.com/p" target="_blank">x</a>)", none, true, nullptr,
       nullptr},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json step = {{"op", "click"}, {"html", c.html}, {"init", c.init}, {"prevent", c.prevent}};
    // The key is sent for rows that name an element; a null char pointer cannot become a JSON
    // string.
    if (c.on) step["on"] = c.on;
    Result r = host->step(step);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.opens != nullptr, r.value["openedByScript"].get<bool>());
    if (c.opens) expected.push_back(c.opens);
  }
  // The first seven rows expect an opening and the other eight none, so this waits for seven
  // entries. Using >= lets a surplus entry end the wait too and show up in the comparison below.
  EXPECT_TRUE(ProbeHost::eventually([&] { return host->opened_urls().size() >= expected.size(); }));
  // Each opens on a worker without being awaited, so they may arrive in any order.
  std::vector<std::string> opened = host->opened_urls();
  // Sorting removes the arrival order but keeps duplicates, so a link opened twice still fails the
  // comparison.
  std::sort(expected.begin(), expected.end());
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(expected, opened);
}

// One accepted call among refused ones: the log must end up holding that single URL, which shows
// that a refusal is more than an error text.
TEST_F(Links, OpenUrlKeepsToItsScope) {
  EXPECT_TRUE(host->invoke("plugin:opener|open_url", {{"url", "https://example.com/direct"}}).ok);
  expect_error(host->invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
               "Not allowed to open url file:///etc/passwd");
  expect_error(host->invoke("plugin:opener|open_url", {{"url", "javascript:alert(1)"}}),
               "Not allowed to open url javascript:alert(1)");
  // The URL alone would be acceptable here; the `with` argument is what causes the refusal.
  expect_error(host->invoke("plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "firefox"}}),
               "opening a URL with a chosen program is not supported by this host");
  expect_error(host->invoke("plugin:opener|open_url", json::object()),
               "invalid args `url` for command `open_url`: command open_url missing required key url");
  // The accepted URL reaches the log through a separate process, so it has to be waited for before
  // the exact comparison.
  EXPECT_TRUE(ProbeHost::eventually([&] { return !host->opened_urls().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"https://example.com/direct"}, host->opened_urls());
}

// First a script tries to leave the page, which must neither move it nor open anything; then a
// real pointer click on a link must open it outside while the page stays.
TEST_F(Navigation, PagesStayOnOurOriginAndClickedLinksOpenOutside) {
  json before = host->step({{"op", "js"}, {"name", "location"}}).value;
  ASSERT_EQ("quorvel://localhost/index.html", before);
  // The step server's own address: the page may fetch from it, but must not navigate to it.
  std::string harness = "http://127.0.0.1:" + std::to_string(host->port()) + "/step";
  for (const std::string& url : {std::string("https://example.com/away"), std::string("file:///etc/hostname"), harness}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(host->step({{"op", "navigate"}, {"url", url}}).ok);
    // A navigation that does not happen gives no event to wait for, so each attempt gets a fixed
    // time to take effect.
    std::this_thread::sleep_for(300ms);
    // This step also proves the page is alive, since the probe script in it has to answer; a
    // replaced page would end in a probe timeout.
    Result where = host->step({{"op", "js"}, {"name", "location"}});
    ASSERT_TRUE(where.ok) << "the probe page is gone: " << where.error;
    EXPECT_EQ(before, where.value);
  }
  EXPECT_TRUE(host->opened_urls().empty()) << "a script's navigation is no reason to open anything";

  // A real click on a plain link: the page stays, the link opens outside.
  hand_over();
  ASSERT_TRUE(host->step({{"op", "showLink"}, {"url", "https://example.com/clicked"}}).ok);
  auto main = *host->window("main");
  // The click is in screen coordinates, so the window's position is added: a window at 100,50 is
  // clicked at 400,350.
  host->x_tool("xdotool mousemove " + std::to_string(main.x + 300) + " " + std::to_string(main.y + 300) +
               " click 1");
  EXPECT_TRUE(ProbeHost::eventually([&] { return !host->opened_urls().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"https://example.com/clicked"}, host->opened_urls());
  EXPECT_EQ(before, host->step({{"op", "js"}, {"name", "location"}}).value);
}

// Waits for a dialog of the host, activates it and presses `key`.
void answer_dialog(ProbeHost& host, const std::string& key, const std::string& expected_title) {
  // Filled inside the wait condition, so the checks below look at the same list that ended the
  // wait.
  std::vector<XWindow> dialogs;
  ASSERT_TRUE(ProbeHost::eventually([&] { return !(dialogs = host.dialogs()).empty(); })) << "no dialog appeared";
  // The key press goes to the first entry, so a second dialog would make the target ambiguous.
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(expected_title, dialogs[0].title);
  EXPECT_FALSE(dialogs[0].transient_for.empty()) << "the dialog is not modal to its window";
  std::string id = std::to_string(dialogs[0].id);
  // The --sync option waits until the window is active; without it the key could go to whichever
  // window had the focus before.
  host.x_tool("xdotool windowactivate --sync " + id + " key --clearmodifiers " + key);
  // Waiting for it to vanish keeps a following call from taking this dialog for its own.
  EXPECT_TRUE(ProbeHost::eventually([&] { return host.dialogs().empty(); })) << "the dialog stayed";
}

// The alert step comes back while its dialog is still open, so one thread can run the step and
// then answer the dialog.
TEST_F(Dialogs, AlertShowsAMessageAndConfirmIsRefused) {
  hand_over();
  Result alert = host->step({{"op", "alert"}, {"message", "Saved."}});
  ASSERT_TRUE(alert.ok) << alert.error;
  EXPECT_EQ("undefined", alert.value["returned"]) << "alert returns at once";
  host->screenshot("alert.png");
  answer_dialog(*host, "Return", "Quorvel");

  Result confirm = host->step({{"op", "confirm"}, {"message", "Sure?"}});
  expect_error(confirm, "Command plugin:dialog|confirm not allowed by ACL");
  EXPECT_TRUE(host->dialogs().empty());
}

// The dialog command replies after the user's answer, so each call runs on its own thread while
// the test thread presses the key.
TEST_F(Dialogs, MessageAnswersTheChosenButtonOrNull) {
  hand_over();
  json ask = {{"message", "Quorvel 0.1.4 is available (you have 0.1.3). Install now?"},
              {"title", "Update available"},
              {"kind", "info"},
              {"buttons", {"Yes", "No"}}};
  // The async policy matters: a deferred call would start at get(), after answer_dialog had
  // already given up waiting for a dialog.
  auto yes = std::async(std::launch::async, [&] { return host->invoke("plugin:dialog|message", ask); });
  answer_dialog(*host, "Return", "Update available");
  Result r = yes.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ("Yes", r.value);

  // Escape must give null and not "No", so that a dismissed dialog can be told from a refused
  // offer.
  auto dismissed = std::async(std::launch::async, [&] { return host->invoke("plugin:dialog|message", ask); });
  answer_dialog(*host, "Escape", "Update available");
  r = dismissed.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());

  // Bad arguments are answered with an error directly, so these calls need no second thread, and
  // no dialog may be left at the end.
  expect_error(host->invoke("plugin:dialog|message", {{"message", "x"}, {"kind", "fatal"}}),
               "invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, "
               "`warning`, `error`");
  expect_error(host->invoke("plugin:dialog|message", json::object()),
               "invalid args `message` for command `message`: command message missing required key message");
  EXPECT_TRUE(host->dialogs().empty());
}

}  // namespace
}  // namespace quorvel::probe
