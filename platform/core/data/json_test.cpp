#include "platform/core/data/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <set>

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
  } cases[] = {{nullptr, "{}"}, {"not json", "{}"}, {"[1,2]", "{}"}, {"{\"a\":1", "{}"}, {"{\"a\":[1]}", "{\"a\":[1]}"}};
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
