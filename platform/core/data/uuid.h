// Random (version 4) UUIDs in their standard 8-4-4-4-12 text form.
//
// Threading: any thread.
#pragma once

#include <string>

namespace platform {

enum class LetterCase { Upper, Lower };

// A new random UUID, e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301" (upper case by default).
std::string randomUuid(LetterCase letters = LetterCase::Upper);

}  // namespace platform
