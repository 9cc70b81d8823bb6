/*
 * Tests how window states pass between the disk, memory and a window's configuration. The file
 * functions write a map from window label to state and read it back, turning faulty input into
 * missing entries or an error with a fixed text. restore_into applies a saved state to a
 * WindowConfig within the limits set by the flags, the window's minimum size and the known
 * screens, and capture_state goes the other way, from a window's current info to a state.
 * StateStore keeps the states by label and passes over windows with the transient prefix. All of
 * it runs on plain values and temporary folders, with no window.
 */
#include "kf_webview/plugins/window_state/state_file.hpp"
#include "kf_webview/plugins/window_state/restore.hpp"
#include "kf_webview/plugins/window_state/state_store.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include "kf_test/temp_dir.hpp"

namespace kf_webview::plugins::window_state {
namespace {

namespace stdfs = std::filesystem;

using kf_test::TempDir;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Initialised by position, in the order of the JSON fields below: width, height, x, y, prev_x,
// prev_y, maximized, visible, decorated, fullscreen. A field added in the middle would shift the
// values in every state of these tests.
const WindowState kMain{1280, 800, 100, 50, 100, 50, false, true, true, false};

TEST(WindowStateFile, WritesPrettyJsonWithTheTenFieldsAndReadsItBack) {
  TempDir tmp;
  // Neither folder above the file exists yet, so the write has to create both.
  const auto file = tmp.path() / "cfg" / "ai.kelpforge.app" / ".window-state.json";
  WindowStates states{{"main", kMain}};
  ASSERT_TRUE(write_window_states(file, states));
  // Compared as text, so the field order, the two-space indent and the missing newline at the end
  // are all part of the format.
  EXPECT_EQ(slurp(file),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 800,\n"
            "    \"x\": 100,\n"
            "    \"y\": 50,\n"
            "    \"prev_x\": 100,\n"
            "    \"prev_y\": 50,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  const auto back = read_window_states(file);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.at("main"), kMain);
}

TEST(WindowStateFile, MissingOrBrokenFilesGiveNoState) {
  TempDir tmp;
  EXPECT_TRUE(read_window_states(tmp.path() / "none.json").empty());
  // Each call replaces the same file, so no text is left over from the call before.
  const auto write = [&](const std::string& text) {
    const auto p = tmp.path() / "f.json";
    std::ofstream(p) << text;
    return read_window_states(p);
  };
  EXPECT_TRUE(write("").empty());
  EXPECT_TRUE(write("[1,2]").empty());
  EXPECT_TRUE(write("{\"main\": {").empty());
  EXPECT_TRUE(write("{\"main\": {}, \"main\": {}}").empty());  // duplicate member

  // A bad entry is left out; the good one stays.
  const auto mixed = write(
      R"({"main":{"width":1,"height":2,"x":-3,"y":4,"prev_x":5,"prev_y":6,"maximized":true,"visible":false,"decorated":false,"fullscreen":true},)"
      R"("neg":{"width":-1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":true,"visible":true,"decorated":true,"fullscreen":true},)"
      R"("big":{"width":1,"height":2,"x":3000000000,"y":4,"prev_x":5,"prev_y":6,"maximized":true,"visible":true,"decorated":true,"fullscreen":true},)"
      R"("str":{"width":"1","height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":true,"visible":true,"decorated":true,"fullscreen":true},)"
      R"("short":{"width":1,"height":2}})");
  // Each dropped entry breaks one rule: a negative width, an x of 3000000000 (above the 32-bit
  // maximum of 2147483647), a width given as text, and missing fields. The good entry has x = -3,
  // which is valid because positions are signed.
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed.at("main"), (WindowState{1, 2, -3, 4, 5, 6, true, false, false, true}));
}

TEST(WindowStateFile, OversizedFileIsNotRead) {
  TempDir tmp;
  const auto p = tmp.path() / "big.json";
  // The padding alone fills the limit, and the JSON around it adds ten bytes, so the text is well
  // formed but too long.
  std::ofstream(p) << "{\"pad\":\"" << std::string(kMaxStateFileBytes, 'x') << "\"}";
  EXPECT_TRUE(read_window_states(p).empty());
}

TEST(WindowStateFile, WriteFailureIsReported) {
  TempDir tmp;
  std::ofstream(tmp.path() / "blocker") << "x";  // a file where the folder should be
  const auto written = write_window_states(tmp.path() / "blocker" / ".window-state.json", {{"main", kMain}});
  ASSERT_FALSE(written);
  // A path through a regular file fails with ENOTDIR whatever rights the test runs with, which a
  // folder without write permission would not do for root. The message names the folder, not the
  // state file.
  EXPECT_TRUE(written.error().is<WindowStateError::CreateFolder>());
  EXPECT_EQ(written.error().message(), "create " + (tmp.path() / "blocker").string() + ": Not a directory");
}

TEST(WindowStateFile, ParseErrorsSayWhatIsWrong) {
  // read_window_states gives an empty map for these same inputs; the parser is where the reason
  // can still be seen.
  const auto array = parse_window_states("[1,2]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(), "window state is not a JSON object");
  const auto broken = parse_window_states("{\"main\": {");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<WindowStateError::NotJson>());
  // The wording of a syntax error belongs to the JSON parser, so the test asks only that there is
  // one.
  EXPECT_FALSE(broken.error().message().empty());
}

// Every text of the plug-in's error, as the page receives it from its commands.
TEST(WindowStateError, Texts) {
  using Step = WindowStateError::WriteStep::Step;
  struct Case {
    WindowStateError error;
    std::string want;
  };
  // A WriteStep joins the name of the step to the system's text for its errno: Open with EACCES
  // gives "open: Permission denied". NotJson and InvalidArgs pass their text on unchanged.
  const std::vector<Case> cases = {
      {WindowStateError::NotJson{"syntax error at 1"}, "syntax error at 1"},
      {WindowStateError::NotAnObject{}, "window state is not a JSON object"},
      {WindowStateError::CreateFolder{"/cfg/app", "Permission denied"}, "create /cfg/app: Permission denied"},
      {WindowStateError::WriteStep{Step::Open, EACCES}, "open: Permission denied"},
      {WindowStateError::WriteStep{Step::OpenFolder, ENOENT}, "open folder: No such file or directory"},
      {WindowStateError::WriteStep{Step::Random, ENOSYS}, "getrandom: Function not implemented"},
      {WindowStateError::WriteStep{Step::Write, ENOSPC}, "write: No space left on device"},
      {WindowStateError::WriteStep{Step::Flush, EIO}, "flush: Input/output error"},
      {WindowStateError::WriteStep{Step::Rename, EXDEV}, "rename: Invalid cross-device link"},
      {WindowStateError::WriteStep{Step::FlushFolder, EIO}, "flush folder: Input/output error"},
      {WindowStateError::NoConfigFolder{}, "no configuration folder for the window-state file"},
      {WindowStateError::InvalidArgs{"invalid args `flags` for command `c`: x"}, "invalid args `flags` for command `c`: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.want);
}

// The temporary file is created afresh under a name nobody can guess: whatever sits under a
// predictable name next to the file (here a hard link to another file of the user) is never
// opened, truncated or written, and nothing is left behind.
TEST(WindowStateFile, WritesThroughAFreshTemporaryFileOnly) {
  TempDir tmp;
  const auto folder = tmp.path() / "cfg";
  stdfs::create_directories(folder);
  const auto file = folder / ".window-state.json";
  const auto victim = tmp.path() / "victim.txt";
  std::ofstream(victim) << "precious";
  const std::vector<std::string> predictable = {".window-state.json.tmp-" + std::to_string(::getpid()),
                                               ".window-state.json.tmp", ".window-state.json~"};
  // A hard link shares its content with the victim, so truncating or writing through any of these
  // names would change victim.txt too.
  for (const std::string& name : predictable) {
    stdfs::create_hard_link(victim, folder / name);
  }
  ASSERT_TRUE(write_window_states(file, {{"main", kMain}}));
  // The first write creates the file and this one replaces it, so both paths run with the links in
  // place.
  ASSERT_TRUE(write_window_states(file, {{"main", kMain}, {"other", kMain}}));
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(read_window_states(file).size(), 2u);
  std::size_t entries = 0;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 4u);  // the file and the three links, no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type. The file is for its owner alone: no rights for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One link means the state file has content of its own and was not made from one of the linked
  // names.
  EXPECT_EQ(st.st_nlink, 1u);
}

// Centred and without a saved position, so a test can tell a restored position (center turned off)
// from a refused one (center still on).
WindowConfig main_config() {
  WindowConfig c;
  c.label = "main";
  c.inner_size = {1280, 800};
  c.center = true;
  return c;
}

// Left, top, width, height. The tests pass it as a span of one screen.
const ScreenRect kScreen{0, 0, 1920, 1080};

TEST(WindowStateRestore, RestoresGeometryAndFlags) {
  auto c = main_config();
  restore_into(c, WindowState{1000, 700, 200, 100, 200, 100, true, true, false, false}, StateFlags::All,
               std::span(&kScreen, 1));
  EXPECT_EQ(c.inner_size, (LogicalSize{1000, 700}));
  ASSERT_TRUE(c.position);
  EXPECT_EQ(*c.position, (LogicalPosition{200, 100}));
  // Centring has to be turned off, as it would compete with the restored position.
  EXPECT_FALSE(c.center);
  EXPECT_TRUE(c.maximized);
  EXPECT_FALSE(c.decorations);
}

TEST(WindowStateRestore, NeverHiddenNeverOffScreen) {
  auto hidden = main_config();
  restore_into(hidden, WindowState{1000, 700, 10, 10, 10, 10, false, false, true, false}, StateFlags::All,
               std::span(&kScreen, 1));
  // The saved state says hidden, but a window reopened that way could not be seen by the user.
  EXPECT_TRUE(hidden.visible);

  // Touching the screen is not enough. At y = -500 the 700 high window still reaches down to 200,
  // but its top edge is out of reach; at x = 1900 only 20 of its 1000 columns would show. Both
  // positions are dropped and the window is centred.
  for (const auto& [x, y] : {std::pair{5000, 10}, std::pair{-2000, 10}, std::pair{10, 3000}, std::pair{10, -500},
                             std::pair{1900, 10}}) {
    auto off = main_config();
    restore_into(off, WindowState{1000, 700, x, y, x, y, false, true, true, false}, StateFlags::All,
                 std::span(&kScreen, 1));
    EXPECT_FALSE(off.position) << x << "," << y;
    EXPECT_TRUE(off.center);
  }
  // With no screen known the position cannot be checked, so it is dropped, while the size is still
  // restored.
  auto unknown_screens = main_config();
  restore_into(unknown_screens, WindowState{1000, 700, 10, 10, 10, 10, false, true, true, false}, StateFlags::All, {});
  EXPECT_FALSE(unknown_screens.position);
  EXPECT_EQ(unknown_screens.inner_size, (LogicalSize{1000, 700}));

  // A size that makes no sense is refused as a whole and the configured one stays: the width is
  // not cut to the screen's 1920, nor the height of 0 raised to a minimum.
  auto giant = main_config();
  restore_into(giant, WindowState{100000, 0, 10, 10, 10, 10, false, true, true, false}, StateFlags::All,
               std::span(&kScreen, 1));
  EXPECT_EQ(giant.inner_size, (LogicalSize{1280, 800}));
}

// A saved size below what the window can be used at reopens it at its minimum: the configured
// minimum when there is one, else the framework's floor (or the configured size when that is
// smaller still).
TEST(WindowStateRestore, ClampsTinySizesToTheWindowsMinimum) {
  struct Case {
    std::uint32_t width, height;
    std::optional<LogicalSize> configured_min;
    LogicalSize configured;
    LogicalSize want;
  };
  // Width and height are raised separately: 700x300 with a minimum of 640x480 becomes 700x480. In
  // the row configured at 100x80 the floor gives way, so that restoring does not make the window
  // larger than its own configuration.
  const std::vector<Case> cases = {
      {1, 1, std::nullopt, {1280, 800}, kMinRestoredSize},
      {1, 700, std::nullopt, {1280, 800}, {kMinRestoredSize.width, 700}},
      {900, 2, std::nullopt, {1280, 800}, {900, kMinRestoredSize.height}},
      {1, 1, LogicalSize{640, 480}, {1280, 800}, {640, 480}},
      {700, 300, LogicalSize{640, 480}, {1280, 800}, {700, 480}},
      {1, 1, std::nullopt, {100, 80}, {100, 80}},
      {1000, 700, std::nullopt, {1280, 800}, {1000, 700}},
  };
  for (const auto& c : cases) {
    auto config = main_config();
    config.inner_size = c.configured;
    config.min_inner_size = c.configured_min;
    restore_into(config, WindowState{c.width, c.height, 10, 10, 10, 10, false, true, true, false}, StateFlags::All,
                 std::span(&kScreen, 1));
    EXPECT_EQ(config.inner_size, c.want) << c.width << "x" << c.height;
  }
}

// A saved size larger than the screen the window opens on reopens it at that screen's size.
TEST(WindowStateRestore, ClampsLargeSizesToTheScreenItOpensOn) {
  const ScreenRect wide{0, 0, 1920, 1080};
  // Starts at x = 1920, where the wide screen ends, so a window's x decides which of the two it
  // opens on.
  const ScreenRect small{1920, 0, 1280, 720};
  const std::vector<ScreenRect> both{wide, small};
  struct Case {
    std::string_view what;
    std::uint32_t width, height;
    std::int32_t x, y;
    std::vector<ScreenRect> screens;
    std::optional<LogicalSize> configured_min;
    LogicalSize want;
  };
  // At x = 2000 the window opens on the small screen, which spans 1920 to 3200, so 1600x900
  // becomes 1280x720; at x = 10 the same size fits the wide one and stays. In the last row the
  // screen would cut 3000x3000 to 600x400, but the configured minimum wins and gives 640x480.
  const std::vector<Case> cases = {
      {"the largest size a file may hold", 16384, 16384, 10, 10, {wide}, std::nullopt, {1920, 1080}},
      {"too wide only", 3000, 700, 10, 10, {wide}, std::nullopt, {1920, 700}},
      {"fits", 1000, 700, 10, 10, {wide}, std::nullopt, {1000, 700}},
      {"exactly the screen", 1920, 1080, 0, 0, {wide}, std::nullopt, {1920, 1080}},
      {"on the small screen", 1600, 900, 2000, 10, both, std::nullopt, {1280, 720}},
      {"on the wide screen", 1600, 900, 10, 10, both, std::nullopt, {1600, 900}},
      {"off every screen: opens on the first", 16384, 16384, 9000, 10, both, std::nullopt, {1920, 1080}},
      {"no screen known", 16384, 16384, 10, 10, {}, std::nullopt, {16384, 16384}},
      {"a screen below the configured minimum", 3000, 3000, 10, 10, {{0, 0, 600, 400}}, LogicalSize{640, 480},
       {640, 480}},
  };
  for (const auto& c : cases) {
    auto config = main_config();
    config.min_inner_size = c.configured_min;
    // The position is also given as the previous position, so the result does not depend on which
    // of the two picks the screen.
    restore_into(config, WindowState{c.width, c.height, c.x, c.y, c.x, c.y, false, true, true, false},
                 StateFlags::All, c.screens);
    EXPECT_EQ(config.inner_size, c.want) << c.what;
  }
}

TEST(WindowStateRestore, FlagsSelectWhatIsRestored) {
  auto c = main_config();
  // Apart from visible, each saved value differs from the configuration, so one applied without
  // its flag would show. The position lies on the screen, so only the missing flag can keep it
  // out.
  restore_into(c, WindowState{1000, 700, 10, 10, 10, 10, true, true, false, true}, StateFlags::Size,
               std::span(&kScreen, 1));
  EXPECT_EQ(c.inner_size, (LogicalSize{1000, 700}));
  EXPECT_FALSE(c.position);
  EXPECT_FALSE(c.maximized);
  EXPECT_TRUE(c.decorations);
  EXPECT_FALSE(c.fullscreen);
}

// The transient prefix is the application's: here its pop-out windows are "popout-" ones,
// and a label of another prefix is an ordinary window.
TEST(WindowStateStore, NeitherFindsNorTakesTheTransientWindows) {
  const WindowState saved{100, 100, 10, 10, 10, 10, true, true, false, true};
  // The states are handed in directly, so the path need not exist for find and take.
  StateStore store("/nowhere/.window-state.json", ".window-state.json",
                   {{"main", kMain}, {"popout-1", saved}, {"hoist-1", saved}}, "popout-");
  EXPECT_EQ(store.find("main"), kMain);
  // The entry is in the map that was handed in, yet it is not found: a transient window's state in
  // a file is not restored either.
  EXPECT_EQ(store.find("popout-1"), std::nullopt);
  EXPECT_EQ(store.find("hoist-1"), saved);

  WindowInfo popout;
  popout.label = "popout-2";
  popout.inner_size = {640, 480};
  store.take(popout, StateFlags::All);
  EXPECT_EQ(store.find("popout-2"), std::nullopt);
  // Only the label changes between the two calls, so it alone decides whether the state is taken.
  popout.label = "other-2";
  store.take(popout, StateFlags::All);
  EXPECT_TRUE(store.find("other-2"));
}

TEST(WindowStateStore, TransientPrefixMatchesByteForByteAndEmptyMarksNone) {
  struct Case {
    std::string_view label, prefix;
    bool want;
  };
  // A label equal to the prefix counts as transient, and one that is shorter or differs in case
  // does not. Every string starts with the empty string, so an empty prefix needs its own rule:
  // without it every window would be transient and no state would be kept.
  const std::vector<Case> cases = {
      {"popout-a", "popout-", true}, {"popout-", "popout-", true}, {"popout", "popout-", false},
      {"Popout-a", "popout-", false}, {"main", "popout-", false},  {"popout-a", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transient_window(c.label, c.prefix), c.want) << c.label << " / " << c.prefix;
}

TEST(WindowStateCapture, KeepsNormalGeometryWhileMaximised) {
  WindowInfo info;
  info.label = "main";
  // Fractions are rounded to the nearest whole number, not cut off: 1100.4 gives 1100 and 650.6
  // gives 651.
  info.inner_size = {1100.4, 650.6};
  info.position = LogicalPosition{30, 40};
  auto s = capture_state(info, WindowState{}, StateFlags::All);
  EXPECT_EQ(s, (WindowState{1100, 651, 30, 40, 30, 40, false, true, true, false}));

  info.maximized = true;
  info.inner_size = {1920, 1050};
  info.position = LogicalPosition{0, 0};
  // The earlier state goes in as the base. While maximised, the size stays at 1100x651 instead of
  // the 1920x1050 that fills the screen; x and y follow the window to 0,0, and prev_x and prev_y
  // keep 30,40. Without that base the normal geometry would be lost.
  s = capture_state(info, s, StateFlags::All);
  EXPECT_EQ(s, (WindowState{1100, 651, 0, 0, 30, 40, true, true, true, false}));

  // Only the visible flag is taken, and it is already true in a default state, so the result
  // equals one. The size and the maximised flag still set in info must not slip in.
  auto none = capture_state(info, WindowState{}, StateFlags::Visible);
  EXPECT_EQ(none, WindowState{});
}

}  // namespace
}  // namespace kf_webview::plugins::window_state
