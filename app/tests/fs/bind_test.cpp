/*
 * Checks how a folder becomes the paired root that the file commands work in, and what happens
 * when that binding is absent, refused, replaced or broken. bind_paired_root takes a path, a
 * fingerprint and a pairing id, resolves the path, compares the fingerprint and hands the resolved
 * folder to a scope callback; the binding is then held in the state shared with the commands.
 * Commands given a relative path look it up under the root held there. The tests therefore look
 * both at the state after each attempt and at what the commands answer through it.
 */
#include "fs_fixture.hpp"

#include "kf_core/util/ascii.hpp"

namespace kelpforge_app_lib::fs::testing {
namespace {

using FsBindTest = Workspace;

// Joins both parts of an error so that one comparison covers them; "-" stands for an error without
// a failure reason.
std::string failure_reason_and_message(const FsError& e) {
  return std::string(e.failure_reason().value_or("-")) + " | " + e.message();
}

// Runs on a state that was never bound. Comparing the whole JSON also shows that this refusal
// carries no other fields, such as a failure reason.
TEST_F(FsBindTest, EveryCommandNeedsABinding) {
  std::vector<FsError> errors;
  errors.push_back(fs_stat(state_, "a").error());
  errors.push_back(fs_list(state_, "", ListOpts{}).error());
  errors.push_back(fs_watch(state_, "a", true).error());
  errors.push_back(fs_read_range(state_, "a", ReadRange{}).error());
  errors.push_back(write("a", 0, 0, "x", kEmptySha256).error());
  for (const auto& e : errors) {
    nlohmann::json j = e;
    EXPECT_EQ(j.dump(), R"({"code":"CONFINEMENT_VIOLATION","message":"no paired root bound"})");
  }
}

// The path goes through a symlink, a "." and a trailing slash, yet the fingerprint is that of the
// real folder Data/Proj.
TEST_F(FsBindTest, BindsWithTheFingerprintOfTheLowerCasedCanonicalText) {
  stdfs::create_directories(base_ / "Data/Proj");
  stdfs::create_directory_symlink(base_ / "Data", base_ / "link");
  // The hashed text is the canonical path in ASCII lower case with one more "/" in front: a base
  // of /tmp/W would give //tmp/w/data/proj. Pairing fails if the other side leaves out either
  // step.
  const std::string canonical_text = kf_core::util::ascii_lower("/" + (base_ / "data/proj").string());
  std::string fingerprint = sha256_hex(canonical_text);

  auto bound = bind_paired_root(state_, PairingMetadata{(base_ / "link/./Proj/").string(), fingerprint, "pid-9"},
                                [&](const stdfs::path& p) -> std::expected<void, std::string> {
                                  // Records the path the callback receives. It must be the
                                  // canonical one with its case kept (Data/Proj), since lower case
                                  // is for the fingerprint only and may name no folder on a
                                  // case-sensitive file system.
                                  scope_calls_.push_back(p);
                                  return {};
                                });
  ASSERT_TRUE(bound.has_value()) << bound.error().message();
  EXPECT_EQ(bound->root_fingerprint, fingerprint);
  EXPECT_EQ(bound->pairing_id, "pid-9");
  ASSERT_EQ(scope_calls_.size(), 1u);
  EXPECT_EQ(scope_calls_[0], base_ / "Data/Proj");
  auto current = state_.current();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->root, base_ / "Data/Proj");
}

// A good binding is made first, and after all the refusals it must still be the current one, with
// its own pairing id and root.
TEST_F(FsBindTest, RefusedBindingsKeepThePreviousOne) {
  bind();
  put(root() / "a.txt", "first");
  std::string good = fingerprint_of(root());
  std::string upper = good;
  // toupper is defined only for unsigned char values and EOF, hence the cast. The result is the
  // right digest in the wrong case, which must not match.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  put(base_ / "plain.txt", "x");
  stdfs::create_directories(base_ / "other");

  struct Case {
    std::string root_path;
    std::string fingerprint;
    std::string want;
  };
  const std::string root_msg = "canonicalize_error | confinement violation: path confinement violation: canonicalize_error (at segment `<root>`) ";
  // The fingerprint cases use upper case, 63 of the 64 digits, and the digest of a different
  // folder. The plain file comes with its correct fingerprint, so only its not being a directory
  // can refuse it. The last path has an explicit length of 7 to keep its zero byte; otherwise it
  // would shrink to "/tmp", a real folder.
  const Case cases[] = {
      {root().string(), upper, root_msg + "[fingerprint_mismatch]"},
      {root().string(), good.substr(0, 63), root_msg + "[fingerprint_mismatch]"},
      {(base_ / "other").string(), good, root_msg + "[fingerprint_mismatch]"},
      {(base_ / "plain.txt").string(), fingerprint_of(base_ / "plain.txt"), root_msg + "[non_absolute_or_not_dir]"},
      {(base_ / "missing").string(), good, root_msg + "[ENOENT]"},
      {std::string("/tmp\0/x", 7), good, root_msg + "[InvalidInput]"},
  };
  for (const auto& c : cases) {
    auto got = bind_paired_root(state_, PairingMetadata{c.root_path, c.fingerprint, "pid-2"}, {});
    ASSERT_FALSE(got.has_value()) << c.root_path;
    EXPECT_EQ(failure_reason_and_message(got.error()), c.want) << c.root_path;
  }
  auto current = state_.current();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->pairing_id, "pid-1");
  EXPECT_EQ(current->root, root());
}

// The callback can fail by returning an error or by throwing, and both must end as an io error
// with the earlier binding in place.
TEST_F(FsBindTest, ScopeFailureLeavesBindingAndScopeAsTheyWere) {
  bind();
  stdfs::create_directories(base_ / "second");
  auto got = bind_paired_root(state_, PairingMetadata{(base_ / "second").string(), fingerprint_of(base_ / "second"), "pid-2"},
                              [](const stdfs::path&) -> std::expected<void, std::string> {
                                return std::unexpected(std::string("scope is full"));
                              });
  ASSERT_FALSE(got.has_value());
  nlohmann::json j = got.error();
  EXPECT_EQ(j.dump(), R"({"code":"IO_ERROR","message":"io error: failed to seed fs scope: scope is full"})");
  EXPECT_EQ(state_.current()->pairing_id, "pid-1");

  // The exception must not escape, nor may it poison the state: current() still answers with pid-1
  // afterwards, unlike after a throw inside update().
  auto thrown = bind_paired_root(state_, PairingMetadata{(base_ / "second").string(), fingerprint_of(base_ / "second"), "pid-3"},
                                 [](const stdfs::path&) -> std::expected<void, std::string> {
                                   throw std::runtime_error("plug-in failed");
                                 });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message(), "io error: failed to seed fs scope: plug-in failed");
  EXPECT_EQ(state_.current()->pairing_id, "pid-1");
}

// Both folders reach the scope callback in order, but paths resolve under the newer root alone. A
// file that is not there is a successful answer with exists false, not an error.
TEST_F(FsBindTest, SecondBindingReplacesTheFirst) {
  bind();
  put(root() / "only-in-first.txt", "1");
  stdfs::create_directories(base_ / "second");
  put(base_ / "second/only-in-second.txt", "2");
  bind(base_ / "second", "pid-2");
  EXPECT_EQ(scope_calls_, (std::vector<stdfs::path>{root(), base_ / "second"}));
  EXPECT_FALSE(fs_stat(state_, "only-in-first.txt")->exists);
  EXPECT_TRUE(fs_stat(state_, "only-in-second.txt")->exists);
}

// An exception inside update() may leave the binding half changed, so the state is marked poisoned
// and stays so: reads and even a valid new binding are refused instead of working on a doubtful
// root.
TEST_F(FsBindTest, PoisonedLockFailsReadersAndWriters) {
  bind();
  auto failed = state_.update([](std::optional<BoundRoot>&) -> std::expected<void, FsError> {
    throw std::runtime_error("holder failed");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "io error: paired-root lock poisoned");
  EXPECT_EQ(fs_stat(state_, "a").error().message(), "io error: paired-root lock poisoned");
  EXPECT_EQ(fs_watch(state_, "a", false).error().message(), "io error: paired-root lock poisoned");
  auto rebind = bind_paired_root(state_, PairingMetadata{root().string(), fingerprint_of(root()), "p"}, {});
  ASSERT_FALSE(rebind.has_value());
  EXPECT_EQ(rebind.error().message(), "io error: paired-root lock poisoned");
}

// The path of the root alone is not enough to recognise it: each command must notice that another
// folder now answers at that path, or a swapped symlink would lead it outside the root.
TEST_F(FsBindTest, RootReplacedAfterBindingIsRefused) {
  bind();
  put(root() / "a.txt", "mine");
  put(outside() / "a.txt", "theirs");
  // The folder is moved and not deleted, so it goes on existing and a directory created later at
  // the old path cannot share its inode.
  stdfs::rename(root(), base_ / "moved");
  stdfs::create_directory_symlink(outside(), root());

  const std::string want =
      "canonicalize_error | confinement violation: path confinement violation: canonicalize_error (at segment `<root>`) [root_changed]";
  EXPECT_EQ(failure_reason_and_message(fs_stat(state_, "a.txt").error()), want);
  EXPECT_EQ(failure_reason_and_message(fs_read_range(state_, "a.txt", ReadRange{}).error()), want);
  EXPECT_EQ(failure_reason_and_message(fs_list(state_, "", ListOpts{}).error()), want);
  // The hash and the six-byte length fit the outside file as it is, so the write has no other
  // cause to fail than the changed root. The file is read back afterwards to show it was not
  // touched.
  EXPECT_EQ(failure_reason_and_message(write("a.txt", 0, 6, "owned", sha256_hex("theirs")).error()), want);
  EXPECT_EQ(get(outside() / "a.txt"), "theirs");

  // A new directory at the same path is not the paired one either.
  stdfs::remove(root());
  // The removal just before took away the symlink itself and not its target, so a real directory
  // can now be made at the old path.
  stdfs::create_directories(root());
  EXPECT_EQ(failure_reason_and_message(fs_stat(state_, "a.txt").error()), want);

  // A root that is gone answers like the probe.
  stdfs::remove(root());
  // With nothing at the path, the reason is ENOENT and no longer root_changed, so callers can tell
  // a missing root from a replaced one.
  EXPECT_EQ(failure_reason_and_message(fs_stat(state_, "a.txt").error()),
            "canonicalize_error | confinement violation: path confinement violation: canonicalize_error (at segment `<root>`) [ENOENT]");
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::testing
