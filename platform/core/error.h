// The error value thrown across the system: a domain, a code and a human-readable message.
// It becomes text at the boundaries (status line, HTTP error object, JSON-RPC error, a tool's
// error line).
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Error : public std::runtime_error {
 public:
  Error(std::string domain, int code, std::string message)
      : std::runtime_error(message), domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }

  // Wraps errno in the "POSIX" domain with strerror's text, prefixed by `what` when given.
  static Error fromErrno(int err, const std::string& what = {});

 private:
  std::string domain_;
  int code_;
  std::string message_;
};

}  // namespace platform
