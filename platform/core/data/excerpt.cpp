#include "platform/core/data/excerpt.h"

namespace platform {

std::string excerpt(std::string_view input, size_t maxBytes) {
  if (input.size() <= maxBytes) return std::string(input);
  size_t end = maxBytes;
  // Back up over continuation bytes (10xxxxxx) to the start of the character that is cut.
  while (end > 0 && (static_cast<unsigned char>(input[end]) & 0xC0) == 0x80) --end;
  return std::string(input.substr(0, end)) + "\u2026";
}

}  // namespace platform
