// A test fixture with the fake PC ports installed.
#pragma once

#include <gtest/gtest.h>

#include "speaker/ports.h"
#include "tests/support/fake_ports.h"

namespace testing_support {

class FakePorts : public ::testing::Test {
 protected:
  void SetUp() override { pc::install(ports_); }

  fake::pc_ports ports_;
};

}  // namespace testing_support
