/*
 * Exercises saving, loading and deleting an identity record in a sealed JSON file, using real
 * files in a temporary directory. The fixture fixes the data directory and the machine id; the key
 * comes from that id, a label and a salt file that the first derivation creates beside the record.
 * Many tests save a good record, change one thing on disk or in the settings, then load again and
 * compare the error text. Others recompute the file name, the key and the decryption by separate
 * means, which pins the stored format.
 */
#include "kelpforge_rdp_session/identity/fallback_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "identity_test_support.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/secret_buffer.hpp"
#include "kf_test/node_peer.hpp"
#include "kf_test/run_child.hpp"
#include "kf_test/scoped_env.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

namespace fs = std::filesystem;
namespace json = kf_core::util::json;
using testing::identity_text;
using testing::kAccount;
using testing::sample_record;
using testing::TempDir;

// The kind check is non-fatal, so the caller's text comparison still runs and shows what came
// instead of an Identity error.
std::string error_text(const api::SessionError& error) {
  EXPECT_TRUE(error.is<api::SessionError::Identity>()) << error.message();
  return identity_text(error);
}

// Sorted because directory iteration has no defined order. Dot files are included, so leftover
// temporaries show up in the comparisons.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Restores the process's umask when it goes out of scope.
class UmaskScope {
 public:
  // umask sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so other threads see it too.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class IdentityFallbackFile : public ::testing::Test {
 protected:
  // Members are initialised in declaration order and the later ones use the earlier: settings and
  // dir need temp, file and salt need dir. Keep this order.
  TempDir temp;
  FallbackFileSettings settings = testing::fallback_in(temp.path());
  fs::path dir = temp.path() / "Kelpforge";
  fs::path file = dir / fallback_file_name(kAccount);
  fs::path salt = dir / "rdp-identity.salt";

  // Rewrites one member of the saved wrapper.
  void edit_wrapper(std::string_view key, std::string value) {
    auto wrapper = json::parse_strict(testing::read_file(file));
    // Needs a file that was saved before. A failed ASSERT returns only from this helper, so the
    // calling test carries on.
    ASSERT_TRUE(wrapper.has_value());
    (*wrapper)[std::string(key)] = std::move(value);
    testing::write_file(file, json::dump(*wrapper));
  }

  // Seals `plaintext` with this setting's key, as save_to_file would.
  void save_sealed(std::string_view plaintext) {
    // Deriving also creates the salt if there is none yet, so a later load finds the same key.
    auto key = derive_fallback_key(settings);
    ASSERT_TRUE(key.has_value());
    std::array<unsigned char, 24> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    // The sealed text is the plaintext followed by the authentication tag, so the buffer must be
    // longer by the tag's 16 bytes.
    std::vector<unsigned char> ct(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long n = 0;
    // No associated data goes in, so decryption must pass none either; the last nullptr before the
    // nonce is a parameter this algorithm does not use.
    crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                               plaintext.size(), nullptr, 0, nullptr, nonce.data(), key->data());
    FileWrapper wrapper{kAccount, kf_core::util::base64_encode(nonce), kf_core::util::base64_encode(ct)};
    testing::write_file(file, wrapper.to_json());
  }
};

TEST(IdentityFallbackFileName, DependsOnlyOnTheAccount) {
  std::set<std::string> names;
  for (std::string_view account : {"pq-identity-v1", "pq-identity-v1:ai.kelpforge.app", "pq-identity-v1:x", ""}) {
    const auto name = fallback_file_name(account);
    EXPECT_EQ(name, fallback_file_name(account));
    // The prefix has 13 characters, the hash part 16 and the suffix 9, so a name is 38 characters
    // long.
    ASSERT_EQ(name.size(), std::string("rdp-identity-").size() + 16 + std::string(".json.age").size()) << name;
    EXPECT_TRUE(name.starts_with("rdp-identity-")) << name;
    EXPECT_TRUE(name.ends_with(".json.age")) << name;
    // Skips the 13-character prefix and accepts only lower-case hex digits in the hash part.
    EXPECT_EQ(name.substr(13, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 4u);

  // The first 8 bytes of SHA-256("KF-RDP/identity-file-name/v1" || account).
  const std::string input = "KF-RDP/identity-file-name/v1pq-identity-v1";
  std::array<unsigned char, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(input.data()), input.size());
  char hex[17] = {};
  // 8 digest bytes become 16 hex digits and a terminating NUL, which is why hex holds 17
  // characters.
  sodium_bin2hex(hex, sizeof hex, digest.data(), 8);
  EXPECT_EQ(fallback_file_name("pq-identity-v1"), std::string("rdp-identity-") + hex + ".json.age");
}

TEST_F(IdentityFallbackFile, LoadWithoutFileIsNoneAndCreatesOnlyTheDirectory) {
  auto loaded = load_from_file(settings, kAccount);
  // The result has two layers: the outer one says whether loading worked, the inner one whether a
  // record was found. A missing file is success without a record.
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_FALSE(loaded->has_value());
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(testing::mode_of(dir), 0700u);
  // Not even a salt appears: with no record to open, loading must not derive a key.
  EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(IdentityFallbackFile, SaveThenLoadGivesTheRecordWithAFreshNonceEachTime) {
  const auto record = sample_record();
  std::set<std::string> nonces;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(save_to_file(settings, kAccount, record).has_value());
    auto wrapper = FileWrapper::from_json(testing::read_file(file));
    ASSERT_TRUE(wrapper.has_value()) << wrapper.error();
    EXPECT_EQ(wrapper->account, kAccount);
    // A 24-byte nonce encodes to 24 / 3 * 4 = 32 base64 characters, without padding.
    EXPECT_EQ(wrapper->nonce_b64.size(), 32u);
    nonces.insert(wrapper->nonce_b64);

    auto loaded = load_from_file(settings, kAccount);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_TRUE(loaded->has_value());
    // Comparing the serialised forms covers every stored member at once.
    EXPECT_EQ((*loaded)->to_json().view(), record.to_json().view());
  }
  // The salt survives the second save, so both rounds use the same key. Repeating a nonce under
  // one key would break the cipher's secrecy, and would leave one entry here instead of two.
  EXPECT_EQ(nonces.size(), 2u);
  // Only the file and the salt: no temporary file stays behind.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{fallback_file_name(kAccount), "rdp-identity.salt"}));
  EXPECT_EQ(fs::file_size(salt), 32u);
}

// A write that was killed before its rename leaves its temporary copy of the sealed record
// beside the file. The next write of the account's file clears such leftovers; what belongs to
// other files (another account's, the salt's) or only looks alike stays.
TEST_F(IdentityFallbackFile, SaveClearsTemporariesAKilledWriteLeftBehind) {
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  const std::string name = fallback_file_name(kAccount);
  const std::string other = fallback_file_name("pq-identity-v1:another.app");
  // The writer's temporaries are a dot, the target's name, ".tmp-" and 16 lower-case hex digits.
  // Cleaning must match that whole pattern, as the near misses below show.
  const std::vector<std::string> stale = {"." + name + ".tmp-0123456789abcdef", "." + name + ".tmp-fedcba9876543210"};
  const std::vector<std::string> kept = {
      "." + other + ".tmp-0123456789abcdef",         // another account's write
      ".rdp-identity.salt.tmp-0123456789abcdef",     // the salt's
      "." + name + ".tmp-0123456789ABCDEF",          // not a name this writer gives
      "." + name + ".tmp-0123",                      // nor this
      name + ".unreadable-20260101T000000Z",         // a file set aside for recovery
  };
  // Planted after the first save, so that the second save is the one that has to clear them.
  for (const auto& n : stale) testing::write_file(dir / n, "part of a sealed record");
  for (const auto& n : kept) testing::write_file(dir / n, "not ours to remove");

  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  // What must remain is the five kept names, the account's file and the salt, seven in all.
  std::vector<std::string> want = kept;
  want.push_back(name);
  want.push_back("rdp-identity.salt");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir), want);
  auto loaded = load_from_file(settings, kAccount);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
}

TEST_F(IdentityFallbackFile, WrapperIsIndentedJsonWithMembersInOrder) {
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  const std::string text = testing::read_file(file);
  auto wrapper = FileWrapper::from_json(text);
  ASSERT_TRUE(wrapper.has_value());
  // Comparing the whole text pins the two-space indent, the member order and the absence of a
  // final newline.
  EXPECT_EQ(text, "{\n  \"account\": \"" + kAccount + "\",\n  \"nonce_b64\": \"" + wrapper->nonce_b64 +
                      "\",\n  \"ciphertext_b64\": \"" + wrapper->ciphertext_b64 + "\"\n}");
  // The ciphertext is the compact record plus the 16-byte tag.
  auto ct = kf_core::util::base64_decode(wrapper->ciphertext_b64);
  ASSERT_TRUE(ct.has_value());
  EXPECT_GT(ct->size(), 16u);
}

TEST_F(IdentityFallbackFile, FilesAreOwnerOnlyWhateverTheUmaskAndEarlierMode) {
  {
    // With a mask of 0 nothing is removed from the mode requested at creation, so the files are
    // owner-only just if the code asks for that itself.
    UmaskScope open_umask(0);
    ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  }
  EXPECT_EQ(testing::mode_of(file), 0600u);
  EXPECT_EQ(testing::mode_of(salt), 0600u);

  // Widens the existing file's mode first: the save must not carry that mode over to the new
  // content.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  EXPECT_EQ(testing::mode_of(file), 0600u);
}

TEST_F(IdentityFallbackFile, WriteFile0600ReplacesWholeAndReportsFailures) {
  const fs::path target = temp.path() / "plain.bin";
  const std::string first = "first content";
  ASSERT_TRUE(write_file_0600(target, std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())));
  EXPECT_EQ(testing::read_file(target), first);
  // Shorter than the first content on purpose: overwriting in place without truncation would leave
  // "2irst content".
  const std::string second = "2";
  ASSERT_TRUE(write_file_0600(target, std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size())));
  EXPECT_EQ(testing::read_file(target), "2");
  EXPECT_EQ(testing::mode_of(target), 0600u);

  // A path through a missing directory, and a path that is a directory.
  auto missing_dir = write_file_0600(temp.path() / "no-such-dir" / "x", {});
  // The writer does not create missing parents; the callers in this module have to make the
  // directory first.
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(error_text(missing_dir.error()), "file write: No such file or directory");
  fs::create_directory(temp.path() / "a-directory");
  auto onto_dir = write_file_0600(temp.path() / "a-directory", {});
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_EQ(error_text(onto_dir.error()), "file write: Is a directory");
  // Nothing but what the test made is left in the directory.
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"a-directory", "plain.bin"}));
}

TEST_F(IdentityFallbackFile, WrapperOfAnotherAccountIsNone) {
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  // Only the account member changes, the sealed part stays intact. A wrapper for someone else
  // counts as no record, not as an error.
  edit_wrapper("account", "pq-identity-v1:other.app");
  auto loaded = load_from_file(settings, kAccount);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(IdentityFallbackFile, BadWrappers) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  // Nonces of 23 and 25 bytes sit on either side of the required 24. The symbol numbers are ASCII
  // codes: 33 is '!' and 61 is '='. "AAA" lacks its padding character, and 5 characters can never
  // be whole base64. The 40 bytes of 'c' are long enough to hold a 16-byte tag, so they get as far
  // as authentication and fail there.
  const std::vector<Case> cases = {
      {"nonce_b64", kf_core::util::base64_encode(std::string(23, 'n')), "bad nonce length"},
      {"nonce_b64", kf_core::util::base64_encode(std::string(25, 'n')), "bad nonce length"},
      {"nonce_b64", "!!!!", "nonce b64: Invalid symbol 33, offset 0."},
      {"nonce_b64", "AAA", "nonce b64: Invalid padding"},
      {"nonce_b64", "AAAAA", "nonce b64: Invalid input length: 5"},
      {"ciphertext_b64", "AAAA=", "ct b64: Invalid symbol 61, offset 4."},
      {"ciphertext_b64", "", "file decrypt failed"},
      {"ciphertext_b64", kf_core::util::base64_encode(std::string(40, 'c')), "file decrypt failed"},
  };
  const auto record = sample_record();
  for (const auto& c : cases) {
    // Saves afresh for each case, so that just one member is wrong at a time.
    ASSERT_TRUE(save_to_file(settings, kAccount, record).has_value());
    edit_wrapper(c.key, c.value);
    auto loaded = load_from_file(settings, kAccount);
    ASSERT_FALSE(loaded.has_value()) << c.error;
    EXPECT_EQ(error_text(loaded.error()), c.error);
  }
}

TEST_F(IdentityFallbackFile, CorruptedOrTruncatedFiles) {
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  const std::string good = testing::read_file(file);

  // Half of the text is broken JSON. The byte position depends on the record's size, so only the
  // start of the message is compared.
  testing::write_file(file, good.substr(0, good.size() / 2));
  auto truncated = load_from_file(settings, kAccount);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(error_text(truncated.error()).starts_with("file decode: syntax error at byte"))
      << identity_text(truncated.error());

  testing::write_file(file, "");
  auto empty = load_from_file(settings, kAccount);
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(error_text(empty.error()).starts_with("file decode: ")) << identity_text(empty.error());

  // The nonce "x" is not valid base64 either, but the missing member is reported because the
  // structure is decoded before the base64.
  testing::write_file(file, R"({"account":")" + kAccount + R"(","nonce_b64":"x"})");
  auto missing = load_from_file(settings, kAccount);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()), "file decode: missing field `ciphertext_b64`");

  testing::write_file(file, R"({"account":null,"nonce_b64":"","ciphertext_b64":""})");
  auto null_account = load_from_file(settings, kAccount);
  ASSERT_FALSE(null_account.has_value());
  EXPECT_EQ(error_text(null_account.error()), "file decode: invalid type: null, expected a string");

  testing::write_file(file, "[]");
  auto not_an_object = load_from_file(settings, kAccount);
  ASSERT_FALSE(not_an_object.has_value());
  EXPECT_EQ(error_text(not_an_object.error()), "file decode: invalid type: sequence, expected struct FileWrapper");

  // One flipped bit of the ciphertext fails authentication.
  auto wrapper = *FileWrapper::from_json(good);
  auto ct = *kf_core::util::base64_decode(wrapper.ciphertext_b64);
  // Flips the lowest bit of the middle byte. The length and the base64 stay valid, so only the tag
  // can reveal the change.
  ct[ct.size() / 2] ^= 0x01;
  wrapper.ciphertext_b64 = kf_core::util::base64_encode(ct);
  testing::write_file(file, wrapper.to_json());
  auto flipped = load_from_file(settings, kAccount);
  ASSERT_FALSE(flipped.has_value());
  EXPECT_EQ(error_text(flipped.error()), "file decrypt failed");

  // A sealed text that is no identity record.
  save_sealed("{\"v\":2}");
  auto not_a_record = load_from_file(settings, kAccount);
  ASSERT_FALSE(not_a_record.has_value());
  EXPECT_EQ(error_text(not_a_record.error()), "file pt decode: missing field `bundle`");
}

TEST_F(IdentityFallbackFile, OtherKeysCannotOpenTheFile) {
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());

  // Uses the same directory and therefore the same file and salt; only the machine id differs.
  auto other_machine = testing::fallback_in(temp.path(), "FFEEDDCC-BBAA-9988-7766-554433221100");
  auto loaded = load_from_file(other_machine, kAccount);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(error_text(loaded.error()), "file decrypt failed");

  // Here only the label differs. A wrong key gives the same message as damaged data, since
  // authentication cannot tell the two apart.
  auto other_label = settings;
  other_label.key_label = "another-label-of-thirty-six-bytes-xx";
  loaded = load_from_file(other_label, kAccount);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(error_text(loaded.error()), "file decrypt failed");

  // A replaced salt file makes the file unreadable.
  testing::write_file(salt, std::string(32, 's'));
  // The replacement has the right length of 32 bytes, so it passes the length check and fails only
  // at decryption.
  loaded = load_from_file(settings, kAccount);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(error_text(loaded.error()), "file decrypt failed");

  // A removed salt file is made again silently; the old file stays unreadable.
  fs::remove(salt);
  loaded = load_from_file(settings, kAccount);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(error_text(loaded.error()), "file decrypt failed");
  // The load itself made the new salt, because a record file was there and needed a key.
  EXPECT_EQ(fs::file_size(salt), 32u);
}

TEST_F(IdentityFallbackFile, SaltFileOfWrongLengthFailsEveryDerivation) {
  fs::create_directories(dir);
  // 31 and 33 are the lengths next to the valid 32. A salt of wrong length is reported and not
  // replaced, unlike a missing one; a new salt would make records sealed under the old one
  // unreadable.
  for (std::size_t length : {0u, 31u, 33u, 5000u}) {
    testing::write_file(salt, std::string(length, 'x'));
    auto key = derive_fallback_key(settings);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(error_text(key.error()), "salt file has bad length " + std::to_string(length));
    auto saved = save_to_file(settings, kAccount, sample_record());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(error_text(saved.error()), "salt file has bad length " + std::to_string(length));
  }
  fs::remove(salt);
  // A directory in the salt's place is a read error, and must not be mistaken for a missing salt.
  fs::create_directory(salt);
  auto key = derive_fallback_key(settings);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(error_text(key.error()), "salt read: Is a directory");
}

TEST_F(IdentityFallbackFile, KeyDependsOnMachineIdLabelAndSalt) {
  auto a = derive_fallback_key(settings);
  // The first call created the salt and this one reads it back; equal keys show that the stored
  // salt is reused.
  auto again = derive_fallback_key(settings);
  ASSERT_TRUE(a.has_value() && again.has_value());
  EXPECT_TRUE(std::equal(a->span().begin(), a->span().end(), again->span().begin()));

  // Shares the directory and so the salt, which leaves the machine id as the only difference.
  auto other = derive_fallback_key(testing::fallback_in(temp.path(), "other-machine"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(std::equal(a->span().begin(), a->span().end(), other->span().begin()));
}

std::string to_hex(std::string_view bytes) {
  // sodium_bin2hex also writes a terminating NUL and needs room for it: 2 bytes need 5 characters,
  // and dropping the NUL leaves 4.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  hex.pop_back();
  return hex;
}

// The key as the Node peer derives it from the password and salt, or empty when Node cannot run.
std::string node_file_key(std::string_view password, std::string_view salt_bytes) {
  // Password and salt travel as hex because raw salt bytes may include NUL, which a command-line
  // argument cannot carry.
  const auto run = kf_test::run_child(
      {"node", kf_test::peers_dir() + "/identity-file-key.mjs", to_hex(password), to_hex(salt_bytes)}, "",
      std::chrono::seconds(120));
  // Covers both a child that could not be run and one that exited with an error. The test is
  // marked failed here, and the caller's length check then stops it.
  if (!run || run->exit_status != 0) {
    ADD_FAILURE() << "node peer failed: " << (run ? run->out : run.error());
    return {};
  }
  // The trailing line break has to go, because the caller expects exactly 64 characters.
  std::string out = run->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(IdentityFallbackFile, KeyAndSealAgreeWithAnIndependentArgon2id) {
  // A missing Node skips the test; once Node is present, a failing peer script is a failure.
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  auto key = derive_fallback_key(settings);
  ASSERT_TRUE(key.has_value());

  // The password is the label followed directly by the machine id, with no separator. The fixture
  // leaves the label at its default.
  const std::string password = std::string(kDefaultFallbackKeyLabel) + std::string(testing::kTestMachineId);
  const std::string node_key = node_file_key(password, testing::read_file(salt));
  // A 32-byte key is 64 hex digits. Stops here on an empty result, before the digits are decoded
  // below.
  ASSERT_EQ(node_key.size(), 64u);
  EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(key->data()), key->size())), node_key);

  // The file opens with that key as plain XChaCha20-Poly1305: nonce, no associated data, tag last.
  std::array<unsigned char, 32> peer_key{};
  ASSERT_EQ(sodium_hex2bin(peer_key.data(), peer_key.size(), node_key.data(), node_key.size(), nullptr, nullptr, nullptr), 0);
  auto wrapper = *FileWrapper::from_json(testing::read_file(file));
  auto nonce = *kf_core::util::base64_decode(wrapper.nonce_b64);
  auto ct = *kf_core::util::base64_decode(wrapper.ciphertext_b64);
  // The plaintext is shorter than the ciphertext by the 16-byte tag. The file was just saved, so
  // the subtraction cannot wrap below zero.
  kf_core::util::SecretBuffer plain(ct.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long n = 0;
  // Decrypts with the peer's key rather than the derived one, so success shows that an independent
  // implementation can open the file.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, ct.data(), ct.size(), nullptr, 0,
                                                       nonce.data(), peer_key.data()),
            0);
  plain.truncate(static_cast<std::size_t>(n));
  auto record = PersistedIdentity::from_json(plain.view());
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->v, 2u);
}

TEST_F(IdentityFallbackFile, ConcurrentFirstDerivationsAgreeOnOneSalt) {
  constexpr int kThreads = 4;
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock. A failed derivation leaves its slot empty.
  std::vector<std::optional<FileKey>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // No salt exists yet, so the threads may race to create it. A thread that loses must take
      // the winner's salt, or its key would open nothing later.
      auto key = derive_fallback_key(settings);
      if (key) keys[i] = std::move(*key);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // The pass for i = 0 checks keys[0] itself, which makes it valid to dereference in the later
    // passes.
    ASSERT_TRUE(keys[i].has_value()) << i;
    EXPECT_TRUE(std::equal(keys[0]->span().begin(), keys[0]->span().end(), keys[i]->span().begin())) << i;
  }
  // Threads that lost the race must leave no temporary salt behind either.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"rdp-identity.salt"}));
}

TEST_F(IdentityFallbackFile, MachineIdFailure) {
  // The provider's own text must reach the caller unchanged behind the "machine id: " prefix.
  settings.machine_id = []() -> std::expected<std::string, std::string> { return std::unexpected("no id here"); };
  auto key = derive_fallback_key(settings);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(error_text(key.error()), "machine id: no id here");
  // Saving needs the key as well, so it stops with the same error instead of storing the record
  // some other way.
  auto saved = save_to_file(settings, kAccount, sample_record());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(error_text(saved.error()), "machine id: no id here");
}

TEST_F(IdentityFallbackFile, DefaultMachineIdIsThePlatformsOne) {
  // A null provider selects the platform's own machine id.
  settings.machine_id = nullptr;
  auto key = derive_fallback_key(settings);
  // Some hosts, such as minimal containers, may have no machine id. Only that error skips the
  // test; another one fails it below.
  if (!key && identity_text(key.error()).starts_with("machine id: ")) GTEST_SKIP() << identity_text(key.error());
  ASSERT_TRUE(key.has_value()) << key.error().message();
}

TEST_F(IdentityFallbackFile, UnusableDataDirectory) {
  testing::write_file(temp.path() / "not-a-dir", "x");
  // The data directory is a regular file, so nothing can be created under it. Unlike removed
  // permissions, this also fails when the tests run as root.
  auto blocked = testing::fallback_in(temp.path() / "not-a-dir");
  auto dir_failure = fallback_dir(blocked);
  ASSERT_FALSE(dir_failure.has_value());
  EXPECT_EQ(error_text(dir_failure.error()), "create_dir: Not a directory");
  auto save_failure = save_to_file(blocked, kAccount, sample_record());
  ASSERT_FALSE(save_failure.has_value());
  EXPECT_EQ(error_text(save_failure.error()), "create_dir: Not a directory");
  auto load_failure = load_from_file(blocked, kAccount);
  ASSERT_FALSE(load_failure.has_value());
  EXPECT_EQ(error_text(load_failure.error()), "create_dir: Not a directory");
  // Deleting cannot find a path, so there is nothing to delete.
  EXPECT_TRUE(delete_from_file(blocked, kAccount).has_value());
}

TEST_F(IdentityFallbackFile, DataDirectoryDefaultsToTheXdgDataHome) {
  // The lambda limits the changed environment variable to this one call; the value is restored
  // before the checks run.
  const auto resolved = [&] {
    kf_test::ScopedEnv data("XDG_DATA_HOME", (temp.path() / "xdg-data").string());
    return fallback_dir(FallbackFileSettings{});
  }();
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(*resolved, temp.path() / "xdg-data" / "Kelpforge");
  // Neither level existed before, and the parent must be made owner-only just like the directory
  // inside it.
  EXPECT_EQ(testing::mode_of(temp.path() / "xdg-data"), 0700u);
  EXPECT_EQ(testing::mode_of(*resolved), 0700u);
}

TEST_F(IdentityFallbackFile, FilesThatCannotBeRead) {
  fs::create_directories(dir);
  // Puts a directory where the record file belongs, so both reading and unlinking fail with an
  // error other than "not found".
  fs::create_directory(file);
  auto directory = load_from_file(settings, kAccount);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(error_text(directory.error()), "file read: Is a directory");
  auto undeletable = delete_from_file(settings, kAccount);
  ASSERT_FALSE(undeletable.has_value());
  EXPECT_EQ(error_text(undeletable.error()), "file delete: Is a directory");
  fs::remove(file);

  // A plain blocking open of a FIFO for reading would hang until a writer came, so the load has to
  // refuse it without waiting.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto fifo = load_from_file(settings, kAccount);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(error_text(fifo.error()), "file read: not a regular file");
  fs::remove(file);

  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over 16 MiB: 16 * 1024 * 1024 + 1 = 16777217. Extending with ftruncate gives a
    // sparse file, so the test writes no real data.
    ASSERT_EQ(::ftruncate(fd, 16 * 1024 * 1024 + 1), 0);
    ::close(fd);
  }
  auto huge = load_from_file(settings, kAccount);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(error_text(huge.error()), "file read: file too large (16777217 bytes)");
}

TEST_F(IdentityFallbackFile, DeleteRemovesTheFileAndKeepsTheSalt) {
  // Deleting is repeatable: a missing file counts as success.
  EXPECT_TRUE(delete_from_file(settings, kAccount).has_value());  // nothing there
  ASSERT_TRUE(save_to_file(settings, kAccount, sample_record()).has_value());
  ASSERT_TRUE(delete_from_file(settings, kAccount).has_value());
  // The salt's name carries no account, so the accounts in this directory share it. Deleting it
  // with one record would make the others unreadable.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"rdp-identity.salt"}));
  auto loaded = load_from_file(settings, kAccount);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
