#include "recorder/capture/signals/signal_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace recorder::signal_text {
namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

template <typename IsSpace>
std::string trimming(std::string_view text, IsSpace isSpace) {
  icu::UnicodeString s = unicode(text);
  int32_t start = 0, end = s.length();
  while (start < end && isSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start && isSpace(s.char32At(s.moveIndex32(end, -1)))) end = s.moveIndex32(end, -1);
  return utf8(s.tempSubStringBetween(start, end));
}

// Calls `boundary` with the end of each character until it returns false.
template <typename OnBoundary>
void forEachCharacter(const icu::UnicodeString& s, OnBoundary boundary) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {  // no break rules: one character per code point
    for (int32_t i = 0; i < s.length();) {
      i = s.moveIndex32(i, 1);
      if (!boundary(i)) return;
    }
    return;
  }
  it->setText(s);
  it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next())
    if (!boundary(end)) return;
}

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  return trimming(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimmingWhitespace(std::string_view text) {
  return trimming(text, [](UChar32 c) { return u_isblank(c) != 0; });
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  forEachCharacter(unicode(text), [&](int32_t) {
    ++count;
    return true;
  });
  return count;
}

std::string prefix(std::string_view text, size_t characters) {
  icu::UnicodeString s = unicode(text);
  if (characters == 0) return {};
  size_t seen = 0;
  int32_t cut = s.length();
  forEachCharacter(s, [&](int32_t end) {
    if (++seen < characters) return true;
    cut = end;
    return false;
  });
  return cut == s.length() ? std::string(text) : utf8(s.tempSubStringBetween(0, cut));
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  const icu::Locale& locale = icu::Locale::getDefault();
  icu::UnicodeString haystack = unicode(text);
  icu::UnicodeString needle = unicode(part);
  haystack.toLower(locale);
  needle.toLower(locale);
  return haystack.indexOf(needle) >= 0;
}

}  // namespace recorder::signal_text
