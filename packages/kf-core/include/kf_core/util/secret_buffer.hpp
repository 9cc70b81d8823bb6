#pragma once
// Secret bytes of any length (a key, a decrypted record, a stored password, a token) in a
// buffer that is wiped when it is destroyed, cleared, shortened, replaced or moved from. It
// cannot be copied by accident and has no text form (no operator<<, no formatter, no
// conversion), so it cannot slip into a log line: read it with span() or view() where it is
// used. The buffer never grows, so no reallocation leaves a copy behind.
//
// The allocator is a parameter so that a test can watch each block as it is given back;
// the product uses SecretBuffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kf_core/util/wipe.hpp"

namespace kf_core::util {

template <class Allocator = std::allocator<std::uint8_t>>
class BasicSecretBuffer {
 public:
  using Storage = std::vector<std::uint8_t, Allocator>;

  BasicSecretBuffer() = default;
  explicit BasicSecretBuffer(const Allocator& allocator) : bytes_(allocator) {}
  // `size` zero bytes, to be filled in place.
  explicit BasicSecretBuffer(std::size_t size, const Allocator& allocator = Allocator())
      : bytes_(size, std::uint8_t{0}, allocator) {}
  // A copy of the bytes.
  explicit BasicSecretBuffer(std::span<const std::uint8_t> bytes, const Allocator& allocator = Allocator())
      : bytes_(bytes.begin(), bytes.end(), allocator) {}
  // A copy of the text.
  explicit BasicSecretBuffer(std::string_view text, const Allocator& allocator = Allocator())
      : BasicSecretBuffer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), allocator) {}
  // Takes the bytes over; the caller's vector is left empty.
  explicit BasicSecretBuffer(Storage&& bytes) noexcept : bytes_(std::move(bytes)) {}
  // Takes the text over and wipes whatever the source string still holds (a short string
  // keeps its bytes inline, where no move could take them).
  explicit BasicSecretBuffer(std::string&& text, const Allocator& allocator = Allocator())
      : BasicSecretBuffer(std::string_view(text), allocator) {
    wipe(text);
  }

  BasicSecretBuffer(const BasicSecretBuffer&) = delete;
  BasicSecretBuffer& operator=(const BasicSecretBuffer&) = delete;
  // The block moves with its owner: the source is left empty, holding nothing.
  BasicSecretBuffer(BasicSecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.clear(); }
  BasicSecretBuffer& operator=(BasicSecretBuffer&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
      other.clear();
    }
    return *this;
  }
  ~BasicSecretBuffer() { wipe(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  // The bytes as text, for secrets that are text (a password, a Base64 record).
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  // Shortens the buffer; the bytes cut off are wiped first.
  void truncate(std::size_t size) noexcept {
    if (size >= bytes_.size()) return;
    wipe(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }

  // Wipes the bytes and gives the block back; the buffer is empty afterwards.
  void clear() noexcept {
    wipe(bytes_.data(), bytes_.size());
    Storage released(bytes_.get_allocator());
    bytes_.swap(released);
  }

 private:
  Storage bytes_;
};

using SecretBuffer = BasicSecretBuffer<>;

}  // namespace kf_core::util
