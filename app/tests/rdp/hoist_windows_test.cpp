// Pop-out windows: created, resized, closed and closed together, in the composed
// application on the headless backend, and the framework's refusals through a host that
// refuses.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kf_core/log.hpp"
#include "lib/app_fixture.hpp"
#include "rdp/hoist_windows.hpp"
#include "rdp/session_error_text.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

using kelpforge_app_lib::testing::session_error_text;

using kf_webview::Error;
using kf_webview::LogicalSize;


// Supplies valid defaults, so that a test names only the arguments it is about, and reads window
// state only after the loop has caught up.
class RdpHoistWindows : public testing::AppFixture {
 protected:
  // Lets the loop carry out what was posted before (close requests take two turns).
  void settle() {
    // A single empty task could run between the two turns of a close request, and the window would
    // still be there when the test looks.
    on_main([] {});
    on_main([] {});
  }
  // Takes the full label, "hoist-" plus the id, whereas create takes the bare id.
  std::optional<kf_webview::WindowInfo> window(std::string_view label) {
    settle();
    return handle().window(label);
  }
  // The hoist id comes first here but the session id comes first in the command. Both are string
  // views, so swapping them would still compile.
  std::expected<void, RdpError> create(std::string_view hoist_id, std::uint32_t w = 640, std::uint32_t h = 480,
                                       std::string_view title = "Viewer", std::string_view session_id = "sess-1") {
    return rdp_hoist_create_window(handle(), session_id, hoist_id, w, h, title);
  }
};

TEST_F(RdpHoistWindows, CreatesAnUndecoratedWindowOnTheHoistPage) {
  ASSERT_EQ(session_error_text(create("h1", 800, 600, "Remote \u202Edesk")), "ok");
  auto info = window("hoist-h1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->url, "rdp/hoist.html?session=sess-1&hoist=h1");
  EXPECT_EQ(info->title, "Remote desk");
  EXPECT_EQ(info->inner_size, (LogicalSize{800, 600}));
  EXPECT_FALSE(info->decorated);
  EXPECT_TRUE(info->resizable);
  EXPECT_EQ(info->max_inner_size, std::nullopt);  // creation sets no maximum
}

TEST_F(RdpHoistWindows, SizesAndTitles) {
  // Zero is raised to 1 on each axis instead of being refused, and an empty title is replaced by
  // the default one.
  ASSERT_EQ(session_error_text(create("zero", 0, 0, "")), "ok");
  EXPECT_EQ(window("hoist-zero")->inner_size, (LogicalSize{1, 1}));
  EXPECT_EQ(window("hoist-zero")->title, "Kelpforge remote window");

  // The largest accepted values. Titles have two limits: up to 1024 is accepted, but only the
  // first 128 are shown. The letters are single bytes, so this doesn't tell bytes from characters.
  ASSERT_EQ(session_error_text(create("big", 16384, 16384, std::string(1024, 't'))), "ok");
  EXPECT_EQ(window("hoist-big")->inner_size, (LogicalSize{16384, 16384}));
  EXPECT_EQ(window("hoist-big")->title, std::string(128, 't'));

  // One above the limit on one axis is enough for a refusal, however small the other is.
  EXPECT_EQ(session_error_text(create("wide", 16385, 7)), "session error: invalid hoist dimensions: 16385x7 (max 16384 per axis)");
  // The largest 32-bit value must appear in the message unchanged, which a signed conversion would
  // turn into -1.
  EXPECT_EQ(session_error_text(create("tall", 7, 4294967295u)),
            "session error: invalid hoist dimensions: 7x4294967295 (max 16384 per axis)");
  // One past the limit is refused, not cut to 128 like an accepted title.
  EXPECT_EQ(session_error_text(create("long", 10, 10, std::string(1025, 't'))),
            "session error: title exceeds max length (1025 > 1024)");
  EXPECT_FALSE(handle().has_window("hoist-wide"));
  EXPECT_FALSE(handle().has_window("hoist-long"));
}

// A row that breaks several rules shows by its message which check runs first: hoist id, then
// session id, then title, then dimensions.
TEST_F(RdpHoistWindows, ChecksComeInOrder) {
  struct Case {
    std::string hoist_id;
    std::string session_id;
    std::string title;
    std::uint32_t w;
    std::string want;
  };
  // The first row breaks all four rules and reports the hoist id; the last has a valid pair of
  // ids, so its title of 2000 is reported before its width of 99999. The session "s&x=1" would add
  // a parameter to the page's query string if it were let through. Messages give an id's length,
  // not its text.
  const Case cases[] = {
      {"a.b", "bad.session", std::string(2000, 't'), 99999,
       "session error: invalid hoist_id: len=3 (allowed: [A-Za-z0-9_-]{1,128})"},
      {"", "s", "t", 1, "session error: invalid hoist_id: len=0 (allowed: [A-Za-z0-9_-]{1,128})"},
      {"ok", std::string(129, 's'), std::string(2000, 't'), 99999,
       "session error: invalid session_id: len=129 (allowed: [A-Za-z0-9_-]{1,128})"},
      {"ok", "s&x=1", "t", 1, "session error: invalid session_id: len=5 (allowed: [A-Za-z0-9_-]{1,128})"},
      {"ok", "s", std::string(2000, 't'), 99999, "session error: title exceeds max length (2000 > 1024)"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_error_text(create(c.hoist_id, c.w, 1, c.title, c.session_id)), c.want);
  // None of the refused calls may leave a window behind.
  EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"main"});
}

// Creating an id twice succeeds without effect. The caller gets "ok" for session s2 although the
// window still belongs to s1, so the result alone doesn't tell that a new window was opened.
TEST_F(RdpHoistWindows, AnExistingWindowIsLeftAlone) {
  ASSERT_EQ(session_error_text(create("h1", 640, 480, "First", "s1")), "ok");
  EXPECT_EQ(session_error_text(create("h1", 100, 100, "Second", "s2")), "ok");
  auto info = window("hoist-h1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->url, "rdp/hoist.html?session=s1&hoist=h1");
  EXPECT_EQ(info->title, "First");
  EXPECT_EQ(info->inner_size, (LogicalSize{640, 480}));
  // The checks still run first.
  EXPECT_EQ(session_error_text(create("h1", 20000, 100)), "session error: invalid hoist dimensions: 20000x100 (max 16384 per axis)");
}

TEST_F(RdpHoistWindows, Resize) {
  // A missing window is an error for a resize, though not for a destroy.
  EXPECT_EQ(session_error_text(rdp_hoist_resize(handle(), "h9", 10, 10)), "session error: no hoist window with id h9");
  EXPECT_EQ(session_error_text(rdp_hoist_resize(handle(), "a.b", 10, 10)), "session error: invalid hoist_id: len=3");
  ASSERT_EQ(session_error_text(create("h1")), "ok");
  EXPECT_EQ(session_error_text(rdp_hoist_resize(handle(), "h1", 16385, 10)),
            "session error: invalid hoist dimensions: 16385x10 (max 16384 per axis)");

  // As in creation, zero becomes 1 on its own axis and 300 is kept.
  const auto resized = rdp_hoist_resize(handle(), "h1", 0, 300);
  auto info = window("hoist-h1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->inner_size, (LogicalSize{1, 300}));
  EXPECT_EQ(session_error_text(resized), "ok");
  // A resize moves the maximum along with the size, where creation leaves it unset.
  EXPECT_EQ(info->max_inner_size, (LogicalSize{1, 300}));
}

TEST_F(RdpHoistWindows, Destroy) {
  // Destroying an absent window counts as done, so the call can be repeated; a malformed id is
  // still refused.
  EXPECT_EQ(session_error_text(rdp_hoist_destroy_window(handle(), "nothing")), "ok");
  EXPECT_EQ(session_error_text(rdp_hoist_destroy_window(handle(), "a.b")), "session error: invalid hoist_id: len=3");
  ASSERT_EQ(session_error_text(create("h1")), "ok");
  EXPECT_EQ(session_error_text(rdp_hoist_destroy_window(handle(), "h1")), "ok");
  // "ok" means that the close was requested. The window goes only once the loop has run.
  settle();
  EXPECT_FALSE(handle().has_window("hoist-h1"));
  EXPECT_TRUE(handle().has_window("main"));
}

TEST_F(RdpHoistWindows, CloseAll) {
  // The main window is neither closed nor counted.
  EXPECT_EQ(rdp_hoist_close_all(handle()), 0u);
  for (auto id : {"a", "b", "c"}) ASSERT_EQ(session_error_text(create(id)), "ok");
  EXPECT_EQ(rdp_hoist_close_all(handle()), 3u);
  settle();
  EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"main"});
}

// A host whose framework refuses chosen operations.
class RefusingHost final : public HoistWindowHost {
 public:
  // Keys are operation names, or a window label to refuse the closing of that window alone. The
  // transparent comparator allows lookups by string_view.
  std::map<std::string, Error, std::less<>> refuse;  // operation -> error
  // Set by the tests only: creating or closing through this host doesn't change it.
  std::vector<std::string> labels{"main"};
  // Accepted operations in call order, as "close hoist-a". A refused one is not recorded.
  std::vector<std::string> done;

  bool has_window(std::string_view label) const override {
    return std::ranges::find(labels, label) != labels.end();
  }
  std::expected<void, Error> create_window(kf_webview::WindowConfig config) override {
    return run("create", config.label);
  }
  std::expected<void, Error> set_size(std::string_view label, LogicalSize) override { return run("set_size", label); }
  std::expected<void, Error> set_max_size(std::string_view label, LogicalSize) override {
    return run("set_max_size", label);
  }
  std::expected<void, Error> close_window(std::string_view label) override {
    // With "hoist-b" as a key, closing hoist-b looks up its own label and fails, while hoist-a is
    // looked up and recorded under "close".
    return run(refuse.contains(label) ? label : std::string_view("close"), label);
  }
  std::vector<std::string> window_labels() const override { return labels; }

 private:
  std::expected<void, Error> run(std::string_view op, std::string_view label) {
    if (auto it = refuse.find(op); it != refuse.end()) return std::unexpected(it->second);
    done.push_back(std::string(op) + " " + std::string(label));
    return {};
  }
};

// The steps share one host, so the refusals, labels and log of earlier steps carry over and their
// order matters.
TEST(RdpHoistRefusals, FrameworkErrorsReachThePage) {
  RefusingHost host;
  // The label is not in the host's list, so the refusal comes from create_window itself and not
  // from a check made beforehand.
  host.refuse.emplace("create", Error::window_exists("hoist-h1"));
  EXPECT_EQ(session_error_text(rdp_hoist_create_window(host, "s", "h1", 1, 1, "t")),
            "session error: create hoist window: a window labelled hoist-h1 already exists");

  // Without this label the resize would end with "no hoist window" before it reached the
  // framework.
  host.labels.push_back("hoist-h1");
  host.refuse.emplace("set_size", Error::window_not_found("hoist-h1"));
  EXPECT_EQ(session_error_text(rdp_hoist_resize(host, "h1", 5, 5)), "session error: set_size: window not found: hoist-h1");
  EXPECT_TRUE(host.done.empty());  // the maximum is left alone

  // The set_size refusal has to go, or the resize would stop there and never reach the maximum.
  host.refuse.clear();
  host.refuse.emplace("set_max_size", Error::event_loop_gone());
  EXPECT_EQ(session_error_text(rdp_hoist_resize(host, "h1", 5, 5)), "session error: set_max_size: the event loop has gone");
  // The size is applied first and is not put back when setting the maximum fails.
  EXPECT_EQ(host.done, std::vector<std::string>{"set_size hoist-h1"});

  host.refuse.emplace("close", Error::event_loop_gone());
  EXPECT_EQ(session_error_text(rdp_hoist_destroy_window(host, "h1")), "session error: close hoist window: the event loop has gone");
}

TEST(RdpHoistRefusals, CloseAllCountsOnlyPostedRequestsAndWarnsOfTheRest) {
  std::mutex mutex;
  std::vector<kf_core::log::Event> warnings;
  // The sink refers to local variables, so it must be replaced before they go out of scope. Keep
  // ASSERTs out of the stretch up to the restore: an early return would leave it installed.
  auto previous = kf_core::log::set_sink([&](const kf_core::log::Event& event) {
    std::scoped_lock lock(mutex);
    if (event.level == kf_core::log::Level::Warn) warnings.push_back(event);
  });
  RefusingHost host;
  // Only labels that start with exactly "hoist-" qualify: "hoist" has no dash, "hoisted-x" goes on
  // differently and "Hoist-d" has a capital. Three match and one is refused, which gives the count
  // of 2.
  host.labels = {"main", "hoist-a", "hoist-b", "hoist-c", "hoist", "hoisted-x", "Hoist-d"};
  host.refuse.emplace("hoist-b", Error::event_loop_gone());
  EXPECT_EQ(rdp_hoist_close_all(host), 2u);
  kf_core::log::set_sink(std::move(previous));

  // hoist-c is still closed after hoist-b failed, so one refusal doesn't end the loop.
  EXPECT_EQ(host.done, (std::vector<std::string>{"close hoist-a", "close hoist-c"}));
  // Stops the test here if the count is wrong, since the first warning is indexed below.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "kelpforge_app_lib::rdp::commands");
  ASSERT_FALSE(warnings[0].fields.empty());
  EXPECT_EQ(warnings[0].fields[0].name, "message");
  EXPECT_EQ(warnings[0].fields[0].value, "rdp_hoist_close_all: failed to close hoist-b: the event loop has gone");
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
