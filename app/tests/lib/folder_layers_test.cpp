// The folders of app/src depend one way: lib (the composition) on the command bodies, the
// command bodies on config, config on none of them; and the bodies of one subsystem never on
// those of another. Read from the sources' own include lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kelpforge_app_lib {
namespace {

namespace fs = std::filesystem;

// Each folder's layer: a folder may include its own files and those of lower layers.
const std::map<std::string, int, std::less<>> kLayers = {
    {"config", 0}, {"rdp", 1}, {"agent_relay", 1}, {"fs", 1}, {"device_factor", 1}, {"lib", 2},
};

// The folder an include line of ours names, or "" for a line that names none of them.
std::string included_folder(const std::string& line) {
  constexpr std::string_view kInclude = "#include \"";
  const auto text = std::string_view(line).substr(std::min(line.size(), line.find_first_not_of(" \t")));
  if (!text.starts_with(kInclude)) return "";
  const auto path = text.substr(kInclude.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return "";
  const std::string folder(path.substr(0, slash));
  return kLayers.contains(folder) ? folder : "";
}

TEST(FolderLayers, NoFolderIncludesAHigherOneOrASibling) {
  const fs::path src = fs::path(KF_SOURCE_DIR) / "app" / "src";
  std::vector<std::string> ties;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(src);
    const std::string folder = relative.begin()->string();
    const auto layer = kLayers.find(folder);
    ASSERT_NE(layer, kLayers.end()) << "app/src/" << folder << " has no layer";
    ++files;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      const std::string target = included_folder(line);
      if (target.empty() || target == folder) continue;
      if (kLayers.at(target) >= layer->second) ties.push_back(relative.string() + " -> " + line);
    }
  }
  EXPECT_GT(files, 50u) << "the sources were not found under " << src;
  EXPECT_EQ(ties, std::vector<std::string>{});
}

}  // namespace
}  // namespace kelpforge_app_lib
