#pragma once
// The operating system's text for an error number, written the way every remote-desktop
// message shows a system error: "No such file or directory (os error 2)".

#include <string>

namespace kelpforge_app_lib::rdp::commands {

std::string os_error_text(int error_number);

}  // namespace kelpforge_app_lib::rdp::commands
