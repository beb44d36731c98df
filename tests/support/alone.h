// For a test of process-wide state that is set once and kept (a shared backend, a path fixed at
// first use): when other tests run in the same process, the test runs again in a process of its
// own — this program with a filter for that test alone — and its outcome is reported here.
//
//   TEST(Choice, Native) {
//     if (!testing_support::aloneInProcess()) return;
//     ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

namespace testing_support {

// True when the calling test is the only one this process runs; otherwise runs it in a new one.
inline bool aloneInProcess() {
  const auto& unit = *::testing::UnitTest::GetInstance();
  if (unit.test_to_run_count() == 1) return true;
  const auto* test = unit.current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter=" + name;
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " failed in a process of its own";
  return false;
}

}  // namespace testing_support
