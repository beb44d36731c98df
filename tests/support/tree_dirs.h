// The source and build folders a test reads fixtures and programs from, as CTest passes them
// (ORVANTA_SOURCE_DIR, ORVANTA_BINARY_DIR). A test program started by hand without them fails the
// test that needs one and names the variable, rather than reading from a wrong folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace testing_support {

inline std::filesystem::path treeDir(const char* variable) {
  const char* value = getenv(variable);
  if (!value || !*value)
    throw std::runtime_error(std::string(variable) +
                             " is not set (ctest sets it; set it when running the test by hand)");
  return value;
}
inline std::filesystem::path sourceDir() { return treeDir("ORVANTA_SOURCE_DIR"); }
inline std::filesystem::path binaryDir() { return treeDir("ORVANTA_BINARY_DIR"); }

}  // namespace testing_support
