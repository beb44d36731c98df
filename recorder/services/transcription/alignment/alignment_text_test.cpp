#include <gtest/gtest.h>

#include "recorder/services/transcription/alignment/native_aligner.h"

namespace recorder {
namespace {

struct NormCase {
  const char* input;
  const char* expected;
};

TEST(AlignmentTextTest, NormalisesWordsIntoSpellableLetters) {
  const NormCase cases[] = {
      {"50%", "FIFTY  PERCENT"},
      {"$5", "FIVE  DOLLARS"},
      {"21st", "TWENTY ONE"},
      {"4th", "FOUR"},
      {"R&D", "R AND D"},
      {"1,000", "ONE  ZERO"},
      {"$1,000", "ONE  DOLLARS ZERO"},
      {"3.14", "THREE  FOURTEEN"},
      {"10:30", "TEN  THIRTY"},
      {"007", "SEVEN"},
      {"0", "ZERO"},
      {"101", "ONE HUNDRED ONE"},
      {"1001", "ONE THOUSAND ONE"},
      {"1899", "ONE THOUSAND EIGHT HUNDRED NINETY NINE"},
      {"1900", "NINETEEN HUNDRED"},
      {"1984", "NINETEEN EIGHTY FOUR"},
      {"2000", "TWENTY HUNDRED"},
      {"2005", "TWENTY FIVE"},
      {"2024", "TWENTY TWENTY FOUR"},
      {"2100", "TWO THOUSAND ONE HUNDRED"},
      {"1900s", "NINETEEN HUNDRED S"},
      {"5678", "FIVE THOUSAND SIX HUNDRED SEVENTY EIGHT"},
      {"999999", "NINE HUNDRED NINETY NINE THOUSAND NINE HUNDRED NINETY NINE"},
      {"1000000", "ONE ZERO ZERO ZERO ZERO ZERO ZERO"},
      {"It's", "IT'S"},
      {"well-known", "WELLKNOWN"},
      {"caf\xC3\xA9", "CAF"},
      {"Hello!", "HELLO"},
      // Beyond the table: full case mapping, curly apostrophes, punctuation only, long digit runs,
      // digits of other scripts.
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"it\xE2\x80\x99s", "ITS"},
      {"\xE2\x80\x94", ""},
      {"?!", ""},
      {"\xD0\xB4\xD0\xB0", ""},
      {"1234567890123456789",
       "ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE ZERO ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE"},
      {"00000000000000000000042", "FORTY TWO"},
      {"12345678", "ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT"},
      {"\xD9\xA4\xD9\xA2", "FORTY TWO"},
      {"\tYes\n", "YES"},
  };
  for (const NormCase& c : cases) EXPECT_EQ(NativeAligner::norm(c.input), c.expected) << "input: " << c.input;
}

}  // namespace
}  // namespace recorder
