// A test fixture with the fake DOS services installed and an empty stack.
#pragma once

#include <gtest/gtest.h>

#include "dosio/dos_services.h"
#include "runtime/operation_stack.h"
#include "tests/support/fake_dos.h"

namespace testing_support {

class FakeDos : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::reset_operations();
    dos::install(dos_);
  }

  fake::dos_services dos_;
};

}  // namespace testing_support
