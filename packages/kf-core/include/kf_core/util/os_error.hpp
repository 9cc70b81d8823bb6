#pragma once
// The operating system's words for an error number.

#include <string>

namespace kf_core::util {

// The system's text for an errno value: "No such file or directory".
std::string errno_text(int error_number);

// The text followed by the number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace kf_core::util
