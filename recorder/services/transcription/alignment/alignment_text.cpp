// Text normalisation for the native aligner: what its model cannot spell becomes words or goes.
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "recorder/services/transcription/alignment/native_aligner.h"

namespace recorder {

namespace {

const char* const kOnes[] = {"ZERO",     "ONE",     "TWO",     "THREE",     "FOUR",     "FIVE",    "SIX",
                             "SEVEN",    "EIGHT",   "NINE",    "TEN",       "ELEVEN",   "TWELVE",  "THIRTEEN",
                             "FOURTEEN", "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN"};
const char* const kTens[] = {"_", "_", "TWENTY", "THIRTY", "FORTY", "FIFTY", "SIXTY", "SEVENTY", "EIGHTY", "NINETY"};

// The four patterns, compiled once. They are constants: a compile failure is a programming error.
struct Patterns {
  std::unique_ptr<icu::RegexPattern> dollars, ordinal, number, other;
  static const Patterns& shared() {
    static const Patterns p = [] {
      auto compile = [](const char* source) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse;
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parse, status));
        if (U_FAILURE(status)) throw std::logic_error(std::string("bad pattern ") + source);
        return pattern;
      };
      return Patterns{compile("\\$(\\d+)"), compile("(\\d+)(ST|ND|RD|TH)\\b"), compile("\\d+"), compile("[^A-Z' ]")};
    }();
    return p;
  }
};

icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text, const char* with) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  icu::UnicodeString out = m->replaceAll(icu::UnicodeString::fromUTF8(with), status);
  return U_FAILURE(status) ? text : out;
}

std::string joinedDigitWords(const std::vector<int>& digits) {
  std::string out;
  for (int d : digits) out += (out.empty() ? "" : " ") + std::string(kOnes[d]);
  return out;
}

// A run of digit characters in words: leading zeros dropped, all zeros "ZERO", more than 18
// significant digits spelled one by one.
std::string spellDigits(const icu::UnicodeString& run) {
  std::vector<int> digits;
  for (int32_t i = 0; i < run.length();) {
    const UChar32 c = run.char32At(i);
    i += U16_LENGTH(c);
    const int32_t v = u_charDigitValue(c);
    if (v >= 0) digits.push_back(v);
  }
  size_t first = 0;
  while (first < digits.size() && digits[first] == 0) ++first;
  digits.erase(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(first));
  if (digits.empty()) return "ZERO";
  if (digits.size() > 18) return joinedDigitWords(digits);
  int64_t n = 0;
  for (int d : digits) n = n * 10 + d;
  return NativeAligner::spell(n);
}

}  // namespace

std::string NativeAligner::spell(int64_t n) {
  if (n <= 19) return kOnes[n];
  if (n <= 99) return std::string(kTens[n / 10]) + (n % 10 != 0 ? std::string(" ") + kOnes[n % 10] : "");
  if (n <= 999) return std::string(kOnes[n / 100]) + " HUNDRED" + (n % 100 != 0 ? " " + spell(n % 100) : "");
  if (n >= 1900 && n <= 2099) return spell(n / 100) + " " + (n % 100 != 0 ? spell(n % 100) : "HUNDRED");
  if (n > 999999) {
    std::vector<int> digits;
    for (char c : std::to_string(n)) digits.push_back(c - '0');
    return joinedDigitWords(digits);
  }
  return spell(n / 1000) + " THOUSAND" + (n % 1000 != 0 ? " " + spell(n % 1000) : "");
}

std::string NativeAligner::norm(const std::string& text) {
  const Patterns& p = Patterns::shared();
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toUpper(icu::Locale::getRoot());
  s.findAndReplace("%", " PERCENT");
  s.findAndReplace("&", " AND ");
  s = replaceAll(*p.dollars, s, "$1 DOLLARS");
  s = replaceAll(*p.ordinal, s, "$1");

  UErrorCode status = U_ZERO_ERROR;
  std::vector<std::pair<int32_t, int32_t>> runs;  // start, end
  {
    std::unique_ptr<icu::RegexMatcher> m(p.number->matcher(s, status));
    while (U_SUCCESS(status) && m->find(status)) runs.emplace_back(m->start(status), m->end(status));
  }
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    const icu::UnicodeString run(s, it->first, it->second - it->first);
    s.replace(it->first, it->second - it->first, icu::UnicodeString::fromUTF8(" " + spellDigits(run) + " "));
  }
  s = replaceAll(*p.other, s, "");

  std::string out;
  s.toUTF8String(out);
  const size_t begin = out.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return out.substr(begin, out.find_last_not_of(" \t\r\n") - begin + 1);
}

int NativeAligner::labelIndex(char c) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t;
    t.fill(-1);
    for (size_t i = 0; i < labels.size(); ++i) t[static_cast<unsigned char>(labels[i])] = static_cast<int>(i);
    t[static_cast<unsigned char>('-')] = -1;  // the blank is never a letter of a word
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

}  // namespace recorder
