#include "platform/core/data/json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <set>

#include "platform/core/data/excerpt.h"
#include "platform/core/data/numbers.h"
#include "platform/core/error.h"
#include "platform/core/data/uuid.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

TEST(JsonTest, EncodersSortKeysAndRefuseNonFiniteNumbersWherever) {
  Json value = {{"b", 1}, {"a", {{"d", 2.5}, {"c", "x"}}}};
  EXPECT_EQ(encodeCompact(value), R"({"a":{"c":"x","d":2.5},"b":1})");
  EXPECT_EQ(encodePretty(value), "{\n  \"a\": {\n    \"c\": \"x\",\n    \"d\": 2.5\n  },\n  \"b\": 1\n}");
  OrderedJson ordered = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(encodeCompact(ordered), R"({"b":1,"a":2})");

  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    SCOPED_TRACE(v);
    Json nested = {{"ok", 1}, {"list", {1.0, {{"deep", v}}}}};
    try {
      encodePretty(nested);
      ADD_FAILURE() << "encoded a non-finite number";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "JSON");
      EXPECT_EQ(e.message(), "Non-finite number at /list/1/deep");
    }
    EXPECT_THROW(encodeCompact(OrderedJson{{"x", v}}), Error);
  }
}

TEST(JsonTest, NumberHelpers) {
  struct Case {
    double value;
    const char* asJson;
  } cases[] = {{12.0, "12"}, {-3.0, "-3"}, {12.5, "12.5"}, {0.0, "0"}, {1e300, "1e+300"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(jsonNumber(c.value).dump(), c.asJson);
  }
  EXPECT_DOUBLE_EQ(roundedTo(12.345, 1), 12.3);
  EXPECT_DOUBLE_EQ(roundedTo(-0.25, 1), -0.3);  // halves away from zero
  EXPECT_DOUBLE_EQ(roundedTo(2.5, 0), 3.0);
  EXPECT_EQ(shortestDecimal(2.0), "2.0");
  EXPECT_EQ(shortestDecimal(0.45), "0.45");
  EXPECT_EQ(shortestDecimal(0.1 + 0.2), "0.30000000000000004");
}

TEST(JsonTest, ReadingToleratesMissingAndMalformedFiles) {
  testing_support::TempDir tmp("orvanta-json");
  const std::filesystem::path& dir = tmp.path();
  struct Case {
    const char* content;  // null: no file
    const char* expected;
  } cases[] = {
      {nullptr, "{}"}, {"not json", "{}"}, {"[1,2]", "{}"}, {"{\"a\":1", "{}"}, {"{\"a\":[1]}", "{\"a\":[1]}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    auto file = dir / "f.json";
    std::filesystem::remove(file);
    if (c.content) std::ofstream(file) << c.content;
    EXPECT_EQ(readJsonObject(file).dump(), c.expected);
  }
  std::string error;
  EXPECT_FALSE(parseJson("{", &error).has_value());
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;

  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)).has_value());
  EXPECT_TRUE(parseJson("[\"" + std::string(100000, '[') + "\"]").has_value()) << "brackets inside a string";
  for (int levels : {kMaxJsonDepth + 1, 100000}) {
    SCOPED_TRACE(levels);
    EXPECT_FALSE(parseJson(nested(levels), &error).has_value());
    EXPECT_EQ(error, "JSON nests deeper than 512 levels");
    std::ofstream(dir / "deep.json") << "{\"a\":" << nested(levels) << "}";
    EXPECT_EQ(readJsonObject(dir / "deep.json").dump(), "{}");
  }
}

// A FIFO would block a plain read for ever, and a huge file would be parsed into many times its size.
TEST(JsonTest, FileReaderTakesOnlyRegularFilesOfBoundedSize) {
  testing_support::TempDir tmp("orvanta-json");
  const std::filesystem::path fifo = tmp.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(readJsonFile(fifo, &error).has_value());
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_EQ(readJsonObject(fifo).dump(), "{}");
  EXPECT_FALSE(readJsonFile(tmp.path(), &error).has_value()) << "a folder";

  const std::filesystem::path big = tmp.path() / "big.json";
  std::ofstream(big) << "{}";
  std::filesystem::resize_file(big, kMaxJsonFileBytes + 1);
  EXPECT_FALSE(readJsonFile(big, &error).has_value());
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;

  std::ofstream(tmp.path() / "ok.json") << "{\"a\":[1,{\"b\":null}]}";
  const auto ok = readJsonFile(tmp.path() / "ok.json", &error);
  ASSERT_TRUE(ok.has_value()) << error;
  EXPECT_EQ(ok->dump(), "{\"a\":[1,{\"b\":null}]}");
}

TEST(JsonTest, WholeNumbersFromOutsideAreRangeChecked) {
  const struct {
    const char* json;
    std::optional<int64_t> expected;
  } cases[] = {{"12", 12},
               {"-5", -5},
               {"10.9", 10},
               {"-10.9", -10},
               {"9007199254740992", int64_t(1) << 53},
               {"9007199254740993", std::nullopt},
               {"-9007199254740993", std::nullopt},
               {"9223372036854775807", std::nullopt},
               {"18446744073709551615", std::nullopt},
               {"1e300", std::nullopt},
               {"-1e300", std::nullopt},
               {"\"12\"", std::nullopt},
               {"null", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonInteger(Json::parse(c.json)), c.expected);
  }
  EXPECT_EQ(checkedInteger(std::nan("")), std::nullopt);
  EXPECT_EQ(checkedInteger(std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(NumbersTest, CommandLineNumbersAndSeconds) {
  const struct {
    const char* text;
    std::optional<double> number, seconds;
  } cases[] = {{"2.5", 2.5, 2.5}, {"5", 5, 5},     {"0", 0, 0},     {"1e9", 1e9, 1e9}, {"1e12", 1e12, {}},
               {"-1", -1, {}},    {"nan", {}, {}}, {"inf", {}, {}}, {"1e999", {}, {}}, {"soon", {}, {}},
               {" 2", {}, {}},    {"2 ", {}, {}},  {"", {}, {}},    {"2s", {}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseNumber(c.text), c.number);
    EXPECT_EQ(parseSeconds(c.text), c.seconds);
  }
}

TEST(ExcerptTest, QuotesOnlyABeginningCutAtACharacter) {
  EXPECT_EQ(excerpt("short"), "short");
  EXPECT_EQ(excerpt(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_EQ(excerpt(std::string(1 << 20, 'x')), std::string(64, 'x') + "\u2026");
  EXPECT_EQ(excerpt("ab\u00e9cd", 3), "ab\u2026") << "an \u00e9 cut in half is left out";
  EXPECT_EQ(excerpt("ab\u00e9cd", 4), "ab\u00e9\u2026");
}

TEST(UuidTest, RandomVersion4InTheAskedCase) {
  std::set<std::string> seen;
  const std::regex upper("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::regex lower("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    std::string u = randomUuid();
    EXPECT_TRUE(std::regex_match(u, upper)) << u;
    EXPECT_TRUE(std::regex_match(randomUuid(LetterCase::Lower), lower));
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace platform
