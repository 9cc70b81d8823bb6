// Compiled by the dropped-result check's own test: both calls below must be refused.
#include <expected>
#include <string>

std::expected<int, std::string> read_value();
std::expected<void, std::string> write_value();

void drop_both() {
  read_value();
  write_value();
}
