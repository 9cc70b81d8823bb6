// The file store's own promises: a private directory, private files named by a digest,
// atomic replacement, and no way out of the directory.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_platform/secret_store.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_platform {
namespace {

namespace fs = std::filesystem;
using kf_test::TempDir;

// lstat looks at a symlink itself instead of its target. The mask keeps the permission bits along
// with setuid, setgid and sticky, so a comparison with 0700 also rules those out.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The order is unspecified, so tests compare counts or look at a single file. The iterator throws
// when the directory does not exist.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Reads the raw bytes past the store, so a test sees what is really on disk.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets umask for one test and puts it back.
class ScopedUmask {
 public:
  // umask returns the previous mask, which is kept for the destructor. The mask belongs to the
  // whole process, so files made by other threads are affected too.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Gives each test its own temporary directory and helpers that open a store and locate its item
// file.
class FileSecretStoreTest : public ::testing::Test {
 protected:
  // Returns null after recording the failure, so callers assert on the pointer before they use it.
  std::unique_ptr<SecretStore> open(const fs::path& dir) {
    auto store = make_file_secret_store(dir);
    EXPECT_TRUE(store.has_value()) << store.error().message();
    return store ? std::move(*store) : nullptr;
  }

  // The one item file in `dir` after storing (service, account).
  fs::path item_file(SecretStore& store, const fs::path& dir, std::string_view service, std::string_view account) {
    EXPECT_TRUE(store.set(service, account, "x").has_value());
    auto files = entries(dir);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
  }

  TempDir tmp_;
};

TEST_F(FileSecretStoreTest, DirectoryAndItemsArePrivateWhateverTheUmask) {
  // With a mask of 0 nothing is filtered out, so the modes seen below are exactly those the store
  // asked for.
  ScopedUmask umask(0);
  // None of the three levels exists yet, so opening the store has to create the parents as well.
  const fs::path dir = tmp_.path() / "a" / "b" / "secrets";
  auto store = open(dir);
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(dir), 0700u);

  ASSERT_TRUE(store->set("kelpforge-rdp", "pq-identity-v1:com.example.app", "{\"v\":2}").has_value());
  auto files = entries(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(mode_of(files[0]), 0600u);
  EXPECT_EQ(slurp(files[0]), "{\"v\":2}");
  // Item names are what earlier runs stored under: they never change.
  EXPECT_EQ(files[0].filename(), "item-2a73d4536ac56616fcc2afc7c9e3d2f3ba46f87937bd4ff2a6ea922bfe378ab5");
}

TEST_F(FileSecretStoreTest, WideExistingDirectoryIsNarrowed) {
  const fs::path dir = tmp_.path() / "shared";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // The mode given to mkdir is reduced by the umask, but chmod is not, so this makes the directory
  // 0777 for certain.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  auto store = open(dir);
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(dir), 0700u);
  // Widened again behind the store's back: the next call narrows it before touching items.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(store->set("s", "a", "v").has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(FileSecretStoreTest, NamesAreDigestsAndNothingLeavesTheDirectory) {
  const fs::path dir = tmp_.path() / "secrets";
  auto store = open(dir);
  ASSERT_TRUE(store);
  // Holds parent references, an absolute path, slashes, a lone dot and an account of 4000
  // characters, far beyond the 255 bytes Linux file systems usually allow for a name.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"..", "../../escape"}, {"/etc", "passwd"}, {"svc", "a/b"}, {".", "."}, {"svc", std::string(4000, 'x')},
  };
  for (const auto& [service, account] : items) {
    ASSERT_TRUE(store->set(service, account, "v").has_value()) << service << " " << account.substr(0, 20);
  }
  auto is_item_name = [](const std::string& n) {
    // "item-" is 5 characters and a 32-byte digest in hex is 64, which makes 69. The search for
    // other characters starts at 5, after the prefix, and accepts lower-case digits only.
    return n.size() == 69 && n.starts_with("item-") &&
           n.find_first_not_of("0123456789abcdef", 5) == std::string::npos;
  };
  auto files = entries(dir);
  // Equal counts show that no two of the pairs share a file.
  EXPECT_EQ(files.size(), items.size());
  for (const auto& f : files) EXPECT_TRUE(is_item_name(f.filename().string())) << f;
  // Only the store directory itself is in the temporary directory.
  EXPECT_EQ(entries(tmp_.path()).size(), 1u);
  // get has two layers: the outer one says whether the store could answer, the inner one whether
  // the item exists. The first arrow goes through the outer layer and value() through the inner
  // one.
  for (const auto& [service, account] : items) EXPECT_EQ(store->get(service, account)->value().view(), "v");
}

TEST_F(FileSecretStoreTest, ReplacementIsAtomicAndLeavesNoTemporaryFiles) {
  const fs::path dir = tmp_.path() / "secrets";
  auto store = open(dir);
  ASSERT_TRUE(store);
  // item_file stores "x" first, so the file already exists and the next set is a real replacement.
  const fs::path file = item_file(*store, dir, "svc", "acct");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A new file written beside the old one exists at the same time, so its inode number must
  // differ. Writing into the existing file would keep the number.
  const ino_t before = st.st_ino;
  ASSERT_TRUE(store->set("svc", "acct", "replaced").has_value());
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before) << "replaced in place instead of renamed over";
  EXPECT_EQ(slurp(file), "replaced");
  // A temporary file left behind would show up as a second entry.
  EXPECT_EQ(entries(dir).size(), 1u);
}

TEST_F(FileSecretStoreTest, ItemsOutliveTheStoreAndTheDirectoryComesBack) {
  const fs::path dir = tmp_.path() / "secrets";
  {
    // This store is destroyed at the end of the block, so the value read below must come from
    // disk.
    auto store = open(dir);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set("svc", "acct", "kept").has_value());
  }
  auto store = open(dir);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get("svc", "acct")->value().view(), "kept");

  // Removed under an open store: reading then reports no item instead of an error, and the next
  // write makes the directory again with private permissions.
  fs::remove_all(dir);
  EXPECT_FALSE(store->get("svc", "acct")->has_value());
  ASSERT_TRUE(store->set("svc", "acct", "again").has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(FileSecretStoreTest, PlantedSymlinkIsNeitherFollowedNorWrittenThrough) {
  const fs::path dir = tmp_.path() / "secrets";
  auto store = open(dir);
  ASSERT_TRUE(store);
  const fs::path file = item_file(*store, dir, "svc", "acct");
  const fs::path outside = tmp_.path() / "outside";
  std::ofstream(outside) << "not yours";
  // The link takes the exact name the store uses for this item, so the next get and set both meet
  // it.
  fs::remove(file);
  fs::create_symlink(outside, file);

  // Must be an error: returning the text of the outside file would mean the link was followed, and
  // an empty answer would hide it.
  auto got = store->get("svc", "acct");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is<SecretStoreError::PlatformFailure>());
  EXPECT_TRUE(got.error().message().starts_with("Platform secure storage failure: " + file.string() + ": "))
      << got.error().message();

  // Writing succeeds because the link itself is replaced. The target keeps its text and the name
  // becomes an ordinary file.
  ASSERT_TRUE(store->set("svc", "acct", "mine").has_value());
  EXPECT_EQ(slurp(outside), "not yours");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(store->get("svc", "acct")->value().view(), "mine");
}

TEST_F(FileSecretStoreTest, ItemThatIsNotUtf8IsABadEncoding) {
  const fs::path dir = tmp_.path() / "secrets";
  auto store = open(dir);
  ASSERT_TRUE(store);
  const fs::path file = item_file(*store, dir, "svc", "acct");
  // Written straight to the file, past the store. The bytes 0xFF and 0xFE never occur in UTF-8.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "\xff\xfe";
  auto got = store->get("svc", "acct");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Data is not UTF-8 encoded");
}

TEST_F(FileSecretStoreTest, ItemThatIsADirectoryFails) {
  const fs::path dir = tmp_.path() / "secrets";
  auto store = open(dir);
  ASSERT_TRUE(store);
  const fs::path file = item_file(*store, dir, "svc", "acct");
  fs::remove(file);
  fs::create_directory(file);
  auto got = store->get("svc", "acct");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Platform secure storage failure: " + file.string() + ": not a regular file");
  // Removal has to fail as well; a result of false would wrongly say that there was no such item.
  auto removed = store->remove("svc", "acct");
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().is<SecretStoreError::PlatformFailure>());
}

TEST_F(FileSecretStoreTest, UnusableDirectoryIsNoStorageAccess) {
  const fs::path file = tmp_.path() / "plain-file";
  std::ofstream(file) << "x";
  // The first path is a regular file itself and the second has one as its parent. Both must give
  // the same "Not a directory" text, each with its own path.
  for (const fs::path& dir : {file, file / "below"}) {
    auto store = make_file_secret_store(dir);
    ASSERT_FALSE(store.has_value()) << dir;
    EXPECT_TRUE(store.error().is<SecretStoreError::NoStorageAccess>());
    EXPECT_EQ(store.error().message(), "Couldn't access platform secure storage: " + dir.string() + ": Not a directory");
  }
}

TEST_F(FileSecretStoreTest, DirectoryOfAnotherUserIsRefused) {
  const fs::path dir = tmp_.path() / "theirs";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // A group of -1 leaves the group unchanged. Changing the owner needs privileges, so an ordinary
  // run skips the rest of the test.
  if (::chown(dir.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "only a privileged user can hand a directory to another user";
  }
  // The mode is already 0700, so only the owner can be the reason for the refusal.
  auto store = make_file_secret_store(dir);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(),
            "Couldn't access platform secure storage: " + dir.string() + ": the directory belongs to another user");
}

TEST(OpenSecretStore, SettingNamesTheBackend) {
  TempDir tmp;

  auto memory = open_secret_store("memory");
  ASSERT_TRUE(memory.has_value());
  ASSERT_TRUE((*memory)->set("s", "a", "v").has_value());
  auto other_memory = open_secret_store("memory");
  ASSERT_TRUE(other_memory.has_value());
  EXPECT_FALSE((*other_memory)->get("s", "a")->has_value()) << "each memory store is its own";

  // Opening "none" succeeds; the failure comes with each get, set and remove, so callers need no
  // special case when opening.
  auto none = open_secret_store("none");
  ASSERT_TRUE(none.has_value());
  const std::string unavailable = "Couldn't access platform secure storage: no secret store is available";
  EXPECT_EQ((*none)->get("s", "a").error().message(), unavailable);
  EXPECT_EQ((*none)->set("s", "a", "v").error().message(), unavailable);
  EXPECT_EQ((*none)->remove("s", "a").error().message(), unavailable);
  EXPECT_TRUE((*none)->get("s", "a").error().is<SecretStoreError::NoStorageAccess>());

  // A setting that holds a path opens a file store there, creating the directory; the single entry
  // after one set confirms it.
  const fs::path dir = tmp.path() / "dir";
  auto files = open_secret_store(dir.string());
  ASSERT_TRUE(files.has_value()) << files.error().message();
  ASSERT_TRUE((*files)->set("s", "a", "v").has_value());
  EXPECT_EQ(entries(dir).size(), 1u);

  auto empty = open_secret_store("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Couldn't access platform secure storage: no secret store was named");
}

}  // namespace
}  // namespace kf_platform
