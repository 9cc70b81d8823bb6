// kelpforge_app::main: the program's entry. The process set-up (standard descriptors, the
// broken-pipe signal) runs before main, in the application library.
#include "lib/run.hpp"

int main() { return kelpforge_app_lib::run(); }
