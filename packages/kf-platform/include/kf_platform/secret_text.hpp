#pragma once
// A secret value as text (a stored password, key or record). Its buffer, the unused capacity
// included, is wiped when it is destroyed or moved from; it cannot be copied by accident and
// has no text form, so it cannot slip into a log line. Read it with view() where it is used.

#include <cstddef>
#include <string>
#include <string_view>

namespace kf_platform {

class SecretText {
 public:
  SecretText() = default;
  // Takes the text over and wipes whatever the source string still holds.
  explicit SecretText(std::string&& text) noexcept;
  explicit SecretText(std::string_view text);

  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Overwrites every byte of the string's buffer, its unused capacity included, and leaves it
// empty.
void wipe(std::string& text) noexcept;

}  // namespace kf_platform
