// The software key's secret leaves no copy behind in memory that OpenSSL has freed, and a
// crash of the application writes no core file that could hold it.
//
// The scan runs in a process of its own (kf_test::ChildEnv::Plain): OpenSSL takes allocator
// functions only before its first allocation, so they are set while the test program starts
// and only in that child. Each block OpenSSL frees (or leaves behind when it grows one) is
// searched for the secret scalar before it goes back to the heap.

#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "device_factor/commands.hpp"
#include "device_factor/names.hpp"
#include "device_factor/pkcs8.hpp"
#include "device_factor_support.hpp"
#include "kf_test/child_session.hpp"
#include "lib/process_setup.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

using namespace testing;

// The RFC test key's scalar, which the spied blocks must not hold when they are freed.
std::array<std::uint8_t, 32> g_secret{};
std::atomic<bool> g_watching{false};
std::atomic<int> g_freed_with_secret{0};
std::atomic<int> g_freed_blocks{0};

void look_into(const void* block, std::size_t size) {
  if (!g_watching.load() || block == nullptr) return;
  g_freed_blocks.fetch_add(1);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  if (std::search(bytes, bytes + size, g_secret.begin(), g_secret.end()) != bytes + size) {
    g_freed_with_secret.fetch_add(1);
  }
}

void* spy_malloc(std::size_t size, const char*, int) { return std::malloc(size); }

void* spy_realloc(void* block, std::size_t size, const char*, int) {
  if (block == nullptr) return std::malloc(size);
  const std::size_t old_size = ::malloc_usable_size(block);
  void* grown = std::malloc(size == 0 ? 1 : size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, std::min(old_size, size));
  look_into(block, old_size);
  std::free(block);
  return grown;
}

void spy_free(void* block, const char*, int) {
  if (block == nullptr) return;
  look_into(block, ::malloc_usable_size(block));
  std::free(block);
}

// Set while the test program starts, before OpenSSL allocates anything; in the child only.
const bool g_spying = kf_test::inside_child(kf_test::ChildEnv::Plain) &&
                      CRYPTO_set_mem_functions(spy_malloc, spy_realloc, spy_free) == 1;

TEST(DeviceFactorKeyMemoryTest, NoFreedOpenSslBlockHoldsTheSecretScalar) {
  kf_test::run_in(kf_test::ChildEnv::Plain, [] {
    ASSERT_TRUE(g_spying) << "OpenSSL had allocated before its allocator could be replaced";
    const auto secret = unhex(kRfcSecretHex);
    std::copy(secret.begin(), secret.end(), g_secret.begin());

    auto store = kf_platform::make_memory_secret_store();
    ASSERT_TRUE(store->set(kKeychainService, kSoftwareKeyAccount, kRfcStoredKey).has_value());
    g_watching = true;
    auto info = device_factor_public_key(Deps{*store, nullptr});
    auto signature = device_factor_sign(Deps{*store, nullptr}, b64url(std::string_view("sample")));
    // A new key goes through the encoder: its scalar is unknown here, so the stored key's
    // round trip through the encoder is watched instead.
    const p256::SecretScalar scalar(std::span<const std::uint8_t, 32>(secret.data(), 32));
    auto point = p256::public_point(scalar);
    ASSERT_TRUE(point.has_value());
    auto der = pkcs8::encode(scalar, *point);
    g_watching = false;

    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->public_key_jwk, kRfcJwk);
    ASSERT_TRUE(signature.has_value()) << signature.error().message();
    EXPECT_EQ(*signature, b64url(unhex(kRfcSampleSignatureHex)));
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(b64url(der->span()), kRfcStoredKey);
    EXPECT_GT(g_freed_blocks.load(), 0) << "the spy saw OpenSSL free nothing";
    EXPECT_EQ(g_freed_with_secret.load(), 0) << "blocks freed with the secret scalar still in them";
  });
}

TEST(DeviceFactorKeyMemoryTest, ProcessWritesNoCoreFile) {
  kf_test::run_in(kf_test::ChildEnv::Plain, [] {
    prepare_process();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, 0U);
    EXPECT_EQ(limit.rlim_max, 0U);
  });
}

}  // namespace
}  // namespace kelpforge_app_lib::device_factor
