// DiarizerError: the error of the package's diarizers. The memory helpers throw two of its cases.
#pragma once

#include <stdexcept>
#include <string>

namespace auralith {

class DiarizerError : public std::runtime_error {
 public:
  enum class Kind { memoryAllocationFailed, invalidArrayBounds };
  static DiarizerError memoryAllocationFailed() {
    return {Kind::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."};
  }
  static DiarizerError invalidArrayBounds() {
    return {Kind::invalidArrayBounds, "Array bounds exceeded for zero-copy view."};
  }
  Kind kind() const { return kind_; }

 protected:
  DiarizerError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

 private:
  Kind kind_;
};

}  // namespace auralith
