// The kf-asset-gen executable as the build runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kf_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kf_test::TempDir;

// Result of one run. status is the exit code, or -1 when the process could not be started or did
// not exit normally.
struct GenRun {
  int status;
  std::string output;  // standard output and error together
};

// Makes one shell word of any argument. Inside single quotes only the quote itself is special, so
// it is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Goes through the shell, hence the quoting of each argument. The redirection at the end merges
// standard error into the pipe, so messages and errors can be checked in one string.
GenRun run_generator(const std::vector<std::string>& args) {
  std::string command = quoted(KF_ASSET_GEN_EXE);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string output;
  char buf[4096];
  // Drains the pipe to its end before pclose; otherwise a generator with much output could block
  // or be cut off while writing.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  const int raw = pclose(pipe);
  // pclose returns a wait status, and the exit code in it has a meaning only after a normal exit.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// search for its text.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetGenCli, WritesTheSourceAndADependencyFileListingFilesAndFolders) {
  TempDir in;
  in.write("index.html", "<!doctype html>");
  // Spaces in both the folder and the file name make the dependency file escape them.
  in.write("sub dir/a b.js", "x");
  TempDir out;
  const fs::path source = out.path() / "table.cpp";
  const fs::path depfile = out.path() / "table.cpp.d";
  const GenRun r = run_generator({"--input", in.path().string(), "--output", source.string(), "--depfile",
                               depfile.string(), "--function", "my_ns::inner::table", "--quality", "5"});
  ASSERT_EQ(r.status, 0) << r.output;
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(r.output.rfind("kf-asset-gen: 2 files, ", 0), 0u) << r.output;

  const std::string text = read(source);
  EXPECT_NE(text.find("namespace my_ns::inner {"), std::string::npos);
  EXPECT_NE(text.find("const kf_assets::AssetTable& table() { return kTable; }"), std::string::npos);
  // 15 is the length of the path in bytes: 8 for "/sub dir" and 7 for "/a b.js".
  EXPECT_NE(text.find("std::string_view(\"/sub dir/a b.js\", 15)"), std::string::npos);
  // Nothing but the two outputs is left in their folder: no temporary file.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out.path())) left.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"table.cpp", "table.cpp.d"}));

  const std::string deps = read(depfile);
  // The generated source must be the target of the rule.
  EXPECT_EQ(deps.rfind(source.string() + ":", 0), 0u) << deps;
  // The trailing space proves that the folder has an entry of its own. Without it, the start of
  // the entry for the file inside would match too.
  EXPECT_NE(deps.find((in.path() / "sub\\ dir").string() + " "), std::string::npos) << deps;
  EXPECT_NE(deps.find((in.path() / "sub\\ dir/a\\ b.js").string()), std::string::npos) << deps;
  EXPECT_NE(deps.find((in.path() / "index.html").string()), std::string::npos) << deps;
}

TEST(AssetGenCli, SameInputGivesTheSameSource) {
  TempDir in;
  // Sizes run from 0 to 390 bytes, so f0.js covers the empty file.
  for (int i = 0; i < 40; ++i) in.write("f" + std::to_string(i) + ".js", std::string(i * 10, 'a' + i % 26));
  TempDir out;
  const fs::path a = out.path() / "a.cpp";
  const fs::path b = out.path() / "b.cpp";
  // One worker against four: the order in which workers finish must not reach the output. The two
  // output names differ as well, so the name must not appear in the source either.
  ASSERT_EQ(run_generator({"--input", in.path().string(), "--output", a.string(), "--threads", "1"}).status, 0);
  ASSERT_EQ(run_generator({"--input", in.path().string(), "--output", b.string(), "--threads", "4"}).status, 0);
  EXPECT_EQ(read(a), read(b));
}

TEST(AssetGenCli, FailsClearlyOnBadInput) {
  TempDir out;
  const std::string source = (out.path() / "t.cpp").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string_view message;
  };
  // Status 2 stands for a bad command line and 1 for a generation that failed. The input folder
  // exists and is empty, so the option cases fail on the option alone. Quality 12 is refused here,
  // although brotli_compress would clamp it.
  const Case cases[] = {
      {{}, 2, "usage: kf-asset-gen"},
      {{"--input", out.path().string()}, 2, "usage: kf-asset-gen"},
      {{"--input", out.path().string(), "--output", source, "--quality", "12"}, 2, "bad option --quality 12"},
      {{"--input", out.path().string(), "--output", source, "--window", "x"}, 2, "bad option --window x"},
      {{"--input", out.path().string(), "--output", source, "--function", "bad name"}, 2, "not a function name"},
      {{"--input", out.path().string(), "--output"}, 2, "--output needs a value"},
      {{"--input", (out.path() / "absent").string(), "--output", source}, 1, "bundle directory not found: "},
      {{"--input", out.path().string(), "--output", (out.path() / "no" / "t.cpp").string()}, 1,
       "cannot write the generated source: "},
  };
  for (const Case& c : cases) {
    const GenRun r = run_generator(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // None of the failed runs may leave a source file behind, since a build could take it for a
  // finished one.
  EXPECT_FALSE(fs::exists(source));
}

}  // namespace
