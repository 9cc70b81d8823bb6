#pragma once
// Whether a process the test did not start itself has ended.
#include <sys/types.h>

namespace kf_test {

// True once the process is gone, or only left as a zombie that nobody has reaped yet.
bool process_gone(pid_t pid);

}  // namespace kf_test
