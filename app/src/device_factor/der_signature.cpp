/*
 * Converts a DER signature, a SEQUENCE of the two INTEGERs r and s, into 64 raw bytes with r in
 * the first half and s in the second. A Reader walks the input once from front to back, and each
 * broken rule returns its own fault. Surplus bytes are refused both after the sequence and inside
 * it.
 */
#include "device_factor/der_signature.hpp"

#include <algorithm>
#include <array>

namespace kelpforge_app_lib::device_factor {

namespace {

std::unexpected<DeviceFactorError> fault(SignatureFault which) {
  return std::unexpected<DeviceFactorError>(DeviceFactorError::DerSignatureParse{which});
}

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kIntegerTag = 0x02;

// The order n of the P-256 group, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Keeps at_ at or below the input size. After a fault the position may be partway through an
// element, so the reader is not to be used further.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return at_ == bytes_.size(); }

  // One tag-length header; the content length must fit in what is left. The content is at
  // most 70 bytes here, so only the short length form can be minimal.
  std::expected<std::size_t, DeviceFactorError> header(std::uint8_t tag, SignatureFault not_tag) {
    if (at_ >= bytes_.size() || bytes_[at_] != tag) return fault(not_tag);
    ++at_;
    if (at_ >= bytes_.size()) return fault(SignatureFault::TruncatedLength);
    const std::uint8_t length = bytes_[at_++];
    if (length & 0x80) return fault(SignatureFault::UnsupportedLengthForm);
    // The subtraction cannot wrap, because at_ never passes the end.
    if (length > bytes_.size() - at_) return fault(SignatureFault::LengthBeyondEnd);
    return length;
  }

  // A positive INTEGER in 1..n-1 written into `out` as 32 bytes big-endian.
  std::expected<void, DeviceFactorError> scalar(std::span<std::uint8_t, 32> out) {
    auto length = header(kIntegerTag, SignatureFault::NotInteger);
    if (!length) return std::unexpected(length.error());
    if (*length == 0) return fault(SignatureFault::EmptyInteger);
    auto content = bytes_.subspan(at_, *length);
    at_ += *length;
    if (content[0] & 0x80) return fault(SignatureFault::NegativeInteger);
    // A leading zero is allowed only where the next byte has its top bit set: 00 80 passes, 00 7F
    // does not. A lone 00 gets through here and is refused as zero below.
    if (content.size() > 1 && content[0] == 0x00 && !(content[1] & 0x80)) {
      return fault(SignatureFault::NotMinimal);
    }
    if (content[0] == 0x00) content = content.subspan(1);
    if (content.size() > out.size()) return fault(SignatureFault::IntegerTooLong);
    std::fill(out.begin(), out.end(), 0);
    // Right-aligned, so a 31-byte value leaves out[0] at zero. The size check above keeps the
    // start inside the buffer.
    std::copy(content.begin(), content.end(), out.end() - static_cast<std::ptrdiff_t>(content.size()));
    const bool zero = std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; });
    // For big-endian numbers of equal length, byte order is numeric order. The order n itself is
    // refused, as it is not less than itself.
    if (zero || !std::lexicographical_compare(out.begin(), out.end(), kOrder.begin(), kOrder.end())) {
      return fault(SignatureFault::OutOfRange);
    }
    return {};
  }

  std::size_t position() const { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<Signature, DeviceFactorError> der_signature_to_raw(std::span<const std::uint8_t> der) {
  Reader reader(der);
  auto length = reader.header(kSequenceTag, SignatureFault::NotSequence);
  if (!length) return std::unexpected(length.error());
  // The header has already refused a length that is too long, so this catches only surplus bytes.
  // With two 32-byte integers, 2 + 68 must equal 70.
  if (reader.position() + *length != der.size()) return fault(SignatureFault::BytesAfterSequence);
  Signature signature{};
  if (auto r = reader.scalar(std::span<std::uint8_t, 32>(signature.data(), 32)); !r) return std::unexpected(r.error());
  if (auto s = reader.scalar(std::span<std::uint8_t, 32>(signature.data() + 32, 32)); !s) {
    return std::unexpected(s.error());
  }
  if (!reader.at_end()) return fault(SignatureFault::BytesAfterSecondInteger);
  return signature;
}

}  // namespace kelpforge_app_lib::device_factor
