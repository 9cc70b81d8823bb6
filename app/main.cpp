// kelpforge_app::main: the program's entry.
#include "lib/process_setup.hpp"
#include "lib/run.hpp"

int main() {
  kelpforge_app_lib::prepare_process();
  return kelpforge_app_lib::run();
}
