#pragma once
// One redact_line case of a table: a line, the text it must become and the hits it must
// report. A fixture runs each case of the tables instantiated with it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/redact.hpp"

namespace kelpforge_pty_core::testing {

struct RedactionCase {
  std::string name;
  std::string in;
  std::string want;
  std::vector<std::string_view> hits;
};

inline void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.name; }

class RedactLine : public ::testing::TestWithParam<RedactionCase> {};

inline std::string case_name(const ::testing::TestParamInfo<RedactionCase>& info) { return info.param.name; }

}  // namespace kelpforge_pty_core::testing
