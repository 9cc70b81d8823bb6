#pragma once
// Plain ASCII text: no byte from 0x80 on and no ESC. Such a text is well-formed UTF-8 and
// holds no escape sequence, format character or combining mark, which is true of most
// lines a tool writes.

#include <string_view>

namespace kelpforge_pty_core::text {

[[nodiscard]] bool is_plain_ascii(std::string_view text);

}  // namespace kelpforge_pty_core::text
