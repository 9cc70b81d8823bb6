/*
 * Runs the bundle build on temporary folders and looks the files up again through the resulting
 * view. The successful cases compare contents after lookup, which exercises listing, compression,
 * slot order and table together. The failing cases check the kind of error, and some also the
 * message, for links that lead outside, a missing folder, unsupported names and a refused read.
 * Thread counts from one to three are used, so both the single-worker and the pooled path run.
 */
#include "kf_asset_gen/bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "kf_test/temp_dir.hpp"

namespace kf_asset_gen {
namespace {

namespace fs = std::filesystem;
using kf_test::TempDir;

// Lets a text literal be compared with the byte vector that a lookup returns.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Both values lie inside Brotli's ranges, so the clamps in brotli_compress leave them as they are.
const CompressionSettings kFast{.quality = 4, .window = 18};

// Builds the bundle of the files and checks that the lookup finds each under its path with
// its content, and that the table holds nothing else.
void expect_round_trip(const std::map<std::string, std::string>& files) {
  TempDir dir;
  for (const auto& [path, content] : files) dir.write(path, content);
  auto bundle = build_bundle(dir.path(), kFast, 3);
  // A fatal check returns only from this helper; the calling test goes on with its next statement.
  ASSERT_TRUE(bundle) << bundle.error().message();
  ASSERT_EQ(bundle->entries.size(), files.size());
  auto view = bundle->view();
  std::uint64_t decoded = 0;
  for (const auto& [path, content] : files) {
    // The map holds relative paths, while the listing puts a slash before every component.
    EXPECT_EQ(view->table.get("/" + path), bytes(content)) << path;
    decoded += content.size();
  }
  // Counts the bytes before compression, summed by the workers.
  EXPECT_EQ(bundle->decoded_bytes, decoded);
  if (files.empty()) {
    EXPECT_TRUE(view->table.displacements().empty());
  }
}

// Zero files is the case without slots or buckets, and one and two files leave the builder a
// single bucket.
TEST(Bundle, LooksUpEveryPathOfBundlesOfZeroOneTwoAndSomeHundredFiles) {
  expect_round_trip({});
  expect_round_trip({{"index.html", "<!doctype html>"}});
  expect_round_trip({{"index.html", "<!doctype html>"}, {".hidden", "dot"}});

  std::map<std::string, std::string> many;
  // The fixed seed gives the same contents on each run.
  std::mt19937 rng(7);
  for (int i = 0; i < 350; ++i) {
    std::string content(rng() % 3000, '\0');
    // Odd files get arbitrary bytes, which hardly compress; even files get the letters a to z,
    // which do.
    for (char& c : content) c = static_cast<char>(rng() % (i % 2 ? 256 : 26) + (i % 2 ? 0 : 'a'));
    // Spreads the files over assets/, up to eleven font folders and the root. The running number
    // in the name keeps all 350 paths distinct, so no map entry is overwritten.
    const std::string dir = i % 3 == 0 ? "assets/" : i % 3 == 1 ? "fonts/family-" + std::to_string(i % 11) + "/" : "";
    many[dir + "file-" + std::to_string(i) + (i % 2 ? ".woff2" : ".js")] = content;
  }
  expect_round_trip(many);
}

TEST(Bundle, TakesDotfilesNestedFoldersAndEmptyFiles) {
  TempDir dir;
  dir.write(".gitkeep", "");
  dir.write("rdp/crypto/.gitkeep", "");
  dir.write(".well-known/security.txt", "contact");
  dir.write("a/b/c/d.js", "deep");
  auto bundle = build_bundle(dir.path(), kFast, 1);
  ASSERT_TRUE(bundle);
  auto view = bundle->view();
  for (std::string_view path : {"/.gitkeep", "/rdp/crypto/.gitkeep", "/.well-known/security.txt", "/a/b/c/d.js"}) {
    EXPECT_TRUE(view->table.get(path).has_value()) << path;
  }
  // An empty file must be found with empty content, which differs from not being found.
  EXPECT_EQ(view->table.get("/rdp/crypto/.gitkeep"), bytes(""));
  // Folders are inputs too, so adding a file to one rebuilds the table.
  EXPECT_NE(std::ranges::find(bundle->inputs, dir.path() / "a" / "b"), bundle->inputs.end());
}

TEST(Bundle, FollowsLinkedFilesInsideButNotLinkedFolders) {
  TempDir dir;
  TempDir outside;
  outside.write("folder/x.js", "x");
  dir.write("index.html", "<p>");
  dir.write("styles/shared.css", "shared");
  // A relative target is resolved from the folder that holds the link, here the root of the
  // bundle.
  fs::create_symlink("styles/shared.css", dir.path() / "linked.css");
  // Passes through ".." and a second link, so it is accepted only if the final target is what gets
  // checked.
  fs::create_symlink(dir.path() / "styles" / ".." / "linked.css", dir.path() / "chain.css");
  // This folder lies outside, yet it causes no error: linked folders are skipped before the check
  // on linked files.
  fs::create_directory_symlink(outside.path() / "folder", dir.path() / "linked-folder");
  // A dangling link is not a regular file, so it is skipped like the pipe below.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.js");
  ::mkfifo((dir.path() / "pipe").c_str(), 0600);

  auto bundle = build_bundle(dir.path(), kFast, 2);
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto view = bundle->view();
  EXPECT_EQ(view->table.get("/linked.css"), bytes("shared"));
  EXPECT_EQ(view->table.get("/chain.css"), bytes("shared"));
  // The four are index.html, styles/shared.css, linked.css and chain.css.
  EXPECT_EQ(view->table.entries().size(), 4u);
}

// A link whose target lies outside the page folder would put a file of the build machine
// into the executable: the build stops and names the link.
TEST(Bundle, RefusesALinkedFileThatLeavesThePageFolder) {
  TempDir outside;
  outside.write("secret.txt", "private");
  struct Case {
    std::string link;
    // A function, because the bundle folder exists only once the loop has created it.
    std::function<fs::path(const fs::path& dir)> target;
  };
  const std::vector<Case> cases = {
      {"leak.txt", [&](const fs::path&) { return outside.path() / "secret.txt"; }},
      {"assets/up.txt", [&](const fs::path& dir) { return (outside.path() / "secret.txt").lexically_relative(dir / "assets"); }},
      {"assets/passwd", [&](const fs::path&) { return fs::path("/etc/passwd"); }},
      {"via-inside.txt", [&](const fs::path& dir) { return dir / "hop.txt"; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("index.html", "<p>");
    dir.write("assets/app.js", "x");
    fs::create_symlink(outside.path() / "secret.txt", dir.path() / "hop.txt");
    // hop.txt itself leads outside and would fail the build on its own, so it stays only for the
    // case that links through it.
    if (c.link != "via-inside.txt") fs::remove(dir.path() / "hop.txt");
    fs::create_symlink(c.target(dir.path()), dir.path() / c.link);
    auto bundle = build_bundle(dir.path(), kFast, 1);
    ASSERT_FALSE(bundle) << c.link;
    EXPECT_EQ(bundle.error().kind, GenError::Kind::kLinkLeavesBundle) << c.link;
    // A link through another link inside may be met first through either of the two.
    const std::string prefix = "bundle file is a link that leads out of the bundle directory: ";
    const std::string message = bundle.error().message();
    EXPECT_TRUE(message == prefix + (dir.path() / c.link).string() ||
                (c.link == "via-inside.txt" && message == prefix + (dir.path() / "hop.txt").string()))
        << c.link << ": " << message;
  }
}

// The listing fails first, before any path is hashed or file read.
TEST(Bundle, ReportsAMissingDirectory) {
  TempDir dir;
  auto bundle = build_bundle(dir.path() / "absent", kFast, 1);
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().kind, GenError::Kind::kNotADirectory);
  // Only the start is compared, because the path follows and possibly a system message after it.
  EXPECT_TRUE(bundle.error().message().starts_with("bundle directory not found: "));
}

TEST(Bundle, RefusesFileNamesThatAreNotUtf8OrHoldControlCharacters) {
  // FF can never start a UTF-8 sequence, newline and tab lie below 0x20, and 7F is DEL.
  for (std::string_view name : {"bad\xff.js", "line\nbreak.js", "tab\t.css", "del\x7f"}) {
    TempDir dir;
    dir.write("index.html", "<p>");
    dir.write(name, "x");
    auto bundle = build_bundle(dir.path(), kFast, 1);
    ASSERT_FALSE(bundle) << name;
    EXPECT_EQ(bundle.error().kind, GenError::Kind::kUnsupportedFileName) << name;
  }
}

TEST(Bundle, ReportsAnUnreadableFile) {
  TempDir dir;
  dir.write("app.js", "ok");
  const fs::path secret = dir.write("secret.js", "x");
  // The system refuses this one file, as it would a file without read permission.
  const FileBytesReader refuse_secret = [&](const fs::path& file) -> std::optional<std::string> {
    // Works because the listing hands the reader the same path that dir.write returned.
    if (file == secret) return std::nullopt;
    return read_from_disk(file);
  };
  // With one worker the sorted order puts app.js first, so the refusal comes after a file that was
  // read successfully.
  auto bundle = build_bundle(dir.path(), kFast, 1, refuse_secret);
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().kind, GenError::Kind::kUnreadableFile);
  EXPECT_EQ(bundle.error().message(), "cannot read bundle file: " + secret.string());
}

}  // namespace
}  // namespace kf_asset_gen
