/*
 * Checks that memory which held a secret reads as zero by the time it is given back. The heap
 * buffer is built on an allocator that inspects each returned block and writes the verdict into a
 * Ledger, which the test then compares with the expected list. The fixed-size array has no block
 * to spy on, so it is destroyed inside storage the test owns and read there afterwards.
 * Compile-time assertions fix the type rules, and the remaining tests follow secrets taken over
 * from vectors and strings.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kf_core/util/secret_array.hpp"
#include "kf_core/util/secret_buffer.hpp"
#include "kf_core/util/wipe.hpp"

namespace {

using kf_core::util::SecretArray;
using kf_core::util::SecretBuffer;

// A copy would be a second set of secret bytes to keep track of, so a secret changes hands by
// moving.
static_assert(!std::is_copy_constructible_v<SecretBuffer> && !std::is_copy_assignable_v<SecretBuffer>);
static_assert(std::is_nothrow_move_constructible_v<SecretBuffer> && std::is_nothrow_move_assignable_v<SecretBuffer>);
static_assert(!fmt::is_formattable<SecretBuffer>::value, "a secret must have no text form");
// With an implicit conversion a secret could slip into any function taking a string_view; callers
// have to write view().
static_assert(!std::is_convertible_v<SecretBuffer, std::string_view>);
static_assert(!std::is_copy_constructible_v<SecretArray<32>> && !std::is_copy_assignable_v<SecretArray<32>>);
static_assert(std::is_nothrow_move_constructible_v<SecretArray<32>>);
static_assert(!fmt::is_formattable<SecretArray<32>>::value, "a secret must have no text form");
// Equal sizes leave no room for a pointer, a length field or padding beside the 96 bytes.
static_assert(sizeof(SecretArray<96>) == 96, "held in place, no block of its own");

// Reads the object as raw bytes, which unsigned char may do for any type. An empty range counts as
// zero.
bool all_zero(const void* p, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

// What a SpyAllocator saw: for each block given back, whether every byte of it was zero.
struct Ledger {
  // One entry per deallocation, in order, so its size is also the number of blocks returned.
  std::vector<bool> returned_zeroed;
  // Allocations minus deallocations; anything but 0 at the end of a case is a leak.
  int live_blocks = 0;
};

// Hands out blocks like std::allocator and looks at each one as it comes back, while it is
// still ours to read.
template <class T>
struct SpyAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  // Keeps only a pointer, so the ledger must outlive every container that uses it; the tests
  // declare it first.
  explicit SpyAllocator(Ledger& ledger) : ledger(&ledger) {}
  // Containers may rebind the allocator to another element type; the converted one reports to the
  // same ledger.
  template <class U>
  SpyAllocator(const SpyAllocator<U>& other) : ledger(other.ledger) {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    ++ledger->live_blocks;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    // The look has to come before the block is freed, as reading it later is undefined. The count
    // n is what was allocated, not what is in use, so leftovers past a shortened size are seen
    // too.
    ledger->returned_zeroed.push_back(all_zero(p, n * sizeof(T)));
    --ledger->live_blocks;
    std::allocator<T>().deallocate(p, n);
  }
  // Equal allocators may free each other's blocks, which lets a container take over a block on a
  // move.
  friend bool operator==(const SpyAllocator& a, const SpyAllocator& b) { return a.ledger == b.ledger; }

  Ledger* ledger;
};

using SpiedBuffer = kf_core::util::BasicSecretBuffer<SpyAllocator<std::uint8_t>>;
constexpr std::string_view kSecret = "a secret longer than any inline string buffer";

TEST(SecretBuffer, TheSpySeesABlockThatWasNotWiped) {
  // The seam itself: a plain vector gives its bytes back as they are.
  Ledger ledger;
  { std::vector<std::uint8_t, SpyAllocator<std::uint8_t>> plain(kSecret.begin(), kSecret.end(), SpyAllocator<std::uint8_t>(ledger)); }
  // One block, returned with its bytes intact. Without this control, the all-true lists in the
  // next test would prove nothing.
  EXPECT_EQ(ledger.returned_zeroed, std::vector<bool>{false});
}

TEST(SecretBuffer, EveryBlockIsWipedBeforeItIsGivenBack) {
  struct Case {
    std::string_view name;
    void (*run)(Ledger&);
    // An exact count: an extra temporary block fails the case even if it was wiped.
    std::size_t blocks;
  };
  const Case cases[] = {
      {"destroyed", [](Ledger& l) { SpiedBuffer b(kSecret, SpyAllocator<std::uint8_t>(l)); }, 1},
      {"cleared",
       [](Ledger& l) {
         SpiedBuffer b(kSecret, SpyAllocator<std::uint8_t>(l));
         b.clear();
         EXPECT_TRUE(b.empty());
         EXPECT_EQ(l.live_blocks, 0);  // given back at once, not when the buffer goes
       },
       1},
      {"shortened, then destroyed",
       [](Ledger& l) {
         SpiedBuffer b(kSecret, SpyAllocator<std::uint8_t>(l));
         // Shortening stays within the one block: 6 of the 45 bytes remain in view, and the other
         // 39 must also be zero when it comes back.
         b.truncate(6);
         EXPECT_EQ(b.view(), "a secr");
       },
       1},
      {"moved from, both destroyed",
       [](Ledger& l) {
         SpiedBuffer from(kSecret, SpyAllocator<std::uint8_t>(l));
         // The expected single block means the move hands the block over and allocates nothing.
         SpiedBuffer to(std::move(from));
         EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): checking the moved-from state
         EXPECT_EQ(to.view(), kSecret);
       },
       1},
      {"replaced by a move, both destroyed",
       [](Ledger& l) {
         SpiedBuffer from(kSecret, SpyAllocator<std::uint8_t>(l));
         SpiedBuffer to(std::string_view("the old secret, also long enough"), SpyAllocator<std::uint8_t>(l));
         // The target's old block has to go back here, not when the buffers are destroyed; the
         // second block follows at the end of the scope.
         to = std::move(from);
         EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): checking the moved-from state
         EXPECT_EQ(to.view(), kSecret);
         EXPECT_EQ(l.returned_zeroed.size(), 1u);  // the old secret's block, wiped
       },
       2},
  };
  for (const Case& c : cases) {
    Ledger ledger;
    // The buffers are local to the lambda, so all of them are gone and the ledger is complete once
    // it returns.
    c.run(ledger);
    EXPECT_EQ(ledger.live_blocks, 0) << c.name;
    EXPECT_EQ(ledger.returned_zeroed, std::vector<bool>(c.blocks, true)) << c.name;
  }
}

TEST(SecretBuffer, HoldsBytesAndTextAlike) {
  const std::vector<std::uint8_t> bytes = {0x00, 0xff, 0x41};
  EXPECT_TRUE(std::ranges::equal(SecretBuffer(std::span(bytes)).span(), bytes));
  // The length 4 is explicit because a bare literal would end at the NUL and leave only "pw".
  EXPECT_EQ(SecretBuffer(std::string_view("pw\0x", 4)).view(), std::string_view("pw\0x", 4));
  EXPECT_TRUE(all_zero(SecretBuffer(std::size_t{5}).data(), 5));
  EXPECT_EQ(SecretBuffer(std::size_t{5}).size(), 5u);
  EXPECT_TRUE(SecretBuffer().empty());
}

TEST(SecretBuffer, TakingAVectorKeepsItsBlock) {
  std::vector<std::uint8_t> source(64, 0x5a);
  // Noted before the move, to tell a handed-over block from a copy with equal contents.
  const std::uint8_t* block = source.data();
  SecretBuffer buffer(std::move(source));
  EXPECT_EQ(buffer.data(), block);  // handed over, not copied
  EXPECT_TRUE(source.empty());      // NOLINT(bugprone-use-after-move)
}

TEST(SecretBuffer, TakingAStringWipesTheSource) {
  for (const std::size_t length : {std::size_t{3}, std::size_t{200}}) {  // held inline, and on the heap
    std::string source(length, 'k');
    const char* buffer = source.data();
    const std::size_t capacity = source.capacity();
    SecretBuffer secret(std::move(source));
    EXPECT_EQ(secret.view(), std::string(length, 'k'));
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    // Unlike a vector, the string keeps its own buffer: the bytes are copied out and the original
    // is wiped in place, which also keeps this pointer readable.
    EXPECT_EQ(source.data(), buffer);
    EXPECT_TRUE(all_zero(buffer, capacity)) << length;
  }
}

TEST(Wipe, CoversTheStringsWholeCapacity) {
  std::string text(200, 'k');
  text.resize(10);  // the tail of the buffer still holds secret bytes
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  // Shrinking the size must not have shrunk the buffer, or the final check would miss the old
  // tail; the test stops here if it did.
  ASSERT_GE(capacity, 200u);
  kf_core::util::wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), buffer);  // no reallocation: the original buffer was wiped
  EXPECT_TRUE(all_zero(buffer, capacity));
}

TEST(SecretArray, IsWipedWhenDestroyedAndWhenMovedFrom) {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x7e);

  // Built in storage this test owns, so the bytes can still be read after the destructor.
  alignas(SecretArray<32>) std::array<unsigned char, sizeof(SecretArray<32>)> storage{};
  auto* placed = new (storage.data()) SecretArray<32>(std::span<const std::uint8_t, 32>(key));
  // The storage began as zeros, so this shows the key really was written there; otherwise the
  // check after the destructor could pass for nothing.
  EXPECT_FALSE(all_zero(storage.data(), storage.size()));
  // Ends the object's life without releasing its memory, which belongs to the local array.
  placed->~SecretArray<32>();
  EXPECT_TRUE(all_zero(storage.data(), storage.size()));

  SecretArray<32> from{std::span<const std::uint8_t, 32>(key)};
  SecretArray<32> to(std::move(from));
  // The bytes lie inside the object, so a move must copy them; the source is expected to be zero
  // straight away, not only after its destructor.
  EXPECT_TRUE(all_zero(from.data(), from.size()));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(std::ranges::equal(to.span(), key));
  SecretArray<32> again;
  again = std::move(to);
  EXPECT_TRUE(all_zero(to.data(), to.size()));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(std::ranges::equal(again.span(), key));
}

}  // namespace
