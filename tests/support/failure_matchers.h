// Runs a statement and gives the failure it raised, so tests can check the
// failure's name, detail code, value, line and stack exactly.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "runtime/failure.h"

namespace testing_support {

inline std::optional<runtime::failure> failure_of(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const runtime::failure& raised) {
    return raised;
  }
  return std::nullopt;
}

// "VOC_IO.DATA_ERROR", or "CONSTRAINT_ERROR 13 -2" for a predefined failure.
inline std::string describe(const std::optional<runtime::failure>& raised) {
  if (!raised) return "no failure";
  if (raised->is_declared()) return raised->what();
  return std::string(raised->what()) + " " + std::to_string(raised->detail_code()) + " " +
         std::to_string(raised->value());
}

}  // namespace testing_support
