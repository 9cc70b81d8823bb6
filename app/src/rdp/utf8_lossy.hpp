#pragma once
// Bytes read from another program, shown as text: valid UTF-8 is kept, and each maximal
// ill-formed subpart becomes one U+FFFD (the Unicode standard's recommended repair).

#include <string>
#include <string_view>

namespace kelpforge_app_lib::rdp::commands {

std::string utf8_lossy(std::string_view bytes);

}  // namespace kelpforge_app_lib::rdp::commands
