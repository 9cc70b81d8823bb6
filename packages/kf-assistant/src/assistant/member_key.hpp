#pragma once
// The rules for secret-named keys ("password", "API_TOKEN", "aws_secret_access_key",
// "_authToken", "--password") replace the value written after the key. In JSON the key and
// its value stand apart, so what those rules make of "key=value" is worked out here, once
// per key: a value under a key of any length then costs only its own length, however many
// values the key holds.

#include <string>
#include <string_view>

namespace kf_core::assistant::detail {

class MemberKey {
 public:
  explicit MemberKey(std::string_view key);

  // A value under the key, already redacted on its own. Under a secret-named key the whole
  // value goes (those rules end a value at white space, as text gives no other end; here
  // the value is known whole); a blank value, or one that begins with "[" as the rules'
  // own markers do, stays.
  std::string value(std::string redacted) const;

  [[nodiscard]] bool names_secret() const { return kind_ != Kind::Plain; }

 private:
  enum class Kind : unsigned char { Plain, Marker, PerValue };
  Kind kind_ = Kind::Plain;
  // Kind::Marker: what replaces a value; Kind::PerValue: the end of the key that the rules
  // see before each value.
  std::string text_;
};

}  // namespace kf_core::assistant::detail
