// Text helpers of the activity signals: trimming, cutting to a number of characters and a
// case-insensitive search. A character is an extended grapheme cluster (what a reader sees as one
// letter: "é" written with a combining accent, or a flag, counts once). Texts are UTF-8.
//
// Threading: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace recorder::signal_text {

// Without leading and trailing white space and line breaks.
std::string trimmingWhitespaceAndNewlines(std::string_view text);
// Without leading and trailing spaces and tabs; line breaks stay.
std::string trimmingWhitespace(std::string_view text);
// The number of characters.
size_t characterCount(std::string_view text);
// The first `characters` characters (the whole text when it is shorter).
std::string prefix(std::string_view text, size_t characters);
// Whether `text` contains `part`, ignoring case by the rules of the user's locale.
bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace recorder::signal_text
