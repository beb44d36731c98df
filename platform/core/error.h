// The error value thrown across the system: a domain, a code and a human-readable message.
// It becomes text at the boundaries (status line, HTTP error object, JSON-RPC error, a tool's
// error line). The domains and their codes are in error_codes.h; the speech package's error
// classes derive from this one with domains of their own.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/core/error_codes.h"

namespace platform {

class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, std::string message) : std::runtime_error(message), code_(code), message_(std::move(message)) {}

  std::string domain() const { return std::string(domainName(code_.domain)); }
  ErrorDomain errorDomain() const { return code_.domain; }
  int code() const { return code_.value; }
  const std::string& message() const { return message_; }

  // True when this error is `code` of its domain.
  bool is(ErrorCode code) const { return code.domain == code_.domain && code.value == code_.value; }

  // Wraps errno in the "POSIX" domain with strerror's text, prefixed by `what` when given.
  static Error fromErrno(int err, const std::string& what = {});

 private:
  ErrorCode code_;
  std::string message_;
};

}  // namespace platform
