// Outside input quoted in an error message: only its beginning, so a megabyte of bad input never
// becomes a megabyte of error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kExcerptBytes = 64;

// `input` when it has at most `maxBytes` bytes; otherwise its first `maxBytes` bytes, cut before
// a UTF-8 character that does not fit, followed by "…".
std::string excerpt(std::string_view input, size_t maxBytes = kExcerptBytes);

}  // namespace platform
