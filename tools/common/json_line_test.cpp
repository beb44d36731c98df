#include "tools/common/json_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/core/data/json.h"

namespace tools {
namespace {

using platform::Json;

// Everything written to a memory stream, read back.
class Captured {
 public:
  Captured() { file_ = open_memstream(&buffer_, &size_); }
  ~Captured() {
    std::fclose(file_);
    std::free(buffer_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

TEST(JsonLineTest, EncodesCompactSortedWithEscapedSolidusAndRawUtf8) {
  struct Case {
    const char* label;
    Json line;
    const char* text;
  } cases[] = {
      {"sorted keys", {{"out", "a"}, {"ms", 3}, {"gainDb", -1.5}}, R"({"gainDb":-1.5,"ms":3,"out":"a"})"},
      {"nested sorted",
       {{"b", {{"z", 1}, {"a", true}}}, {"a", Json::array({1, "x"})}},
       R"({"a":[1,"x"],"b":{"a":true,"z":1}})"},
      {"solidus", {{"out", "/tmp/a b/c.mov"}}, R"({"out":"\/tmp\/a b\/c.mov"})"},
      {"quote, backslash, line break", {{"error", "say \"hi\"\\\nbye\t"}}, R"({"error":"say \"hi\"\\\nbye\t"})"},
      {"control character", {{"error", std::string("a\x01z")}}, R"({"error":"a\u0001z"})"},
      {"non-ASCII raw", {{"reasons", {"rotated 90°", "Überlänge"}}}, "{\"reasons\":[\"rotated 90°\",\"Überlänge\"]}"},
      {"empty error", {{"error", ""}}, R"({"error":""})"},
      {"doubles read back",
       {{"progress", 0.1 + 0.2}, {"big", 1e300}},
       R"({"big":1e+300,"progress":0.30000000000000004})"},
      {"integers", {{"n", int64_t{-9007199254740993}}}, R"({"n":-9007199254740993})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto text = encodeLine(c.line);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_EQ(Json::parse(*text), c.line);
  }
}

TEST(JsonLineTest, RefusesLinesThatCannotBeWrittenFaithfully) {
  const Json bad[] = {
      {{"x", std::nan("")}},
      {{"list", {1, {{"deep", std::numeric_limits<double>::infinity()}}}}},
      {{"codec", std::string("av\xC3")}},  // cut UTF-8 sequence
      {{"codec", std::string("\xFF\xFE")}},
      {{std::string("k\x80"), 1}},  // a key too
  };
  for (const Json& line : bad) {
    SCOPED_TRACE(line.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_FALSE(encodeLine(line).has_value());
  }
  EXPECT_EQ(validUtf8("ok°\xFFz"), "ok°\xEF\xBF\xBDz");
}

TEST(JsonLineTest, FinalLineEndsTheOutput) {
  struct Case {
    const char* label;
    Json result;
    int status;
    const char* finalLine;
  } cases[] = {
      {"result", {{"ok", true}, {"ms", 12}}, 0, R"({"ms":12,"ok":true})"},
      {"non-finite result",
       {{"ok", true}, {"ratio", std::nan("")}},
       1,
       R"({"error":"the result could not be written as JSON"})"},
      {"invalid UTF-8 result",
       {{"codec", std::string("\x80\x81")}},
       1,
       R"({"error":"the result could not be written as JSON"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Captured out;
    JsonLineOutput output(out.file());
    EXPECT_TRUE(output.progress(0.25));
    EXPECT_TRUE(output.progress(7));  // clamped
    EXPECT_FALSE(output.progress(std::nan("")));
    EXPECT_FALSE(output.finalWritten());
    EXPECT_EQ(output.finish(c.result), c.status);
    EXPECT_TRUE(output.finalWritten());
    // Nothing follows the final line: no progress, no second result, no error.
    EXPECT_FALSE(output.progress(0.5));
    EXPECT_FALSE(output.emit({{"late", 1}}));
    EXPECT_EQ(output.finish({{"ok", true}}), 1);
    EXPECT_EQ(output.error("late"), 1);
    EXPECT_EQ(out.text(), std::string("{\"progress\":0.25}\n{\"progress\":1.0}\n") + c.finalLine + "\n");
  }
}

TEST(JsonLineTest, ErrorLineReplacesInvalidUtf8InTheMessage) {
  Captured out;
  JsonLineOutput output(out.file());
  EXPECT_EQ(output.error("cannot open /x/\xFF.mov"), 1);
  EXPECT_EQ(out.text(), "{\"error\":\"cannot open \\/x\\/\xEF\xBF\xBD.mov\"}\n");
}

TEST(JsonLineTest, LinesFromManyThreadsNeverInterleave) {
  Captured out;
  JsonLineOutput output(out.file());
  std::vector<std::thread> threads;
  const std::string payload(3000, 'x');
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) output.emit({{"t", t}, {"i", i}, {"pad", payload}});
    });
  for (auto& thread : threads) thread.join();
  output.finish({{"ok", true}});
  std::string text = out.text();
  size_t lines = 0, start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_TRUE(platform::parseJson(std::string_view(text).substr(start, end - start)).has_value());
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(lines, 4u * 200u + 1u);
}

TEST(JsonLineTest, AnEmptyErrorMessageIsStillAnErrorLineAndStatusOne) {
  Captured out;
  JsonLineOutput output(out.file());
  EXPECT_EQ(output.error(""), 1);
  EXPECT_EQ(out.text(), "{\"error\":\"\"}\n");
}

}  // namespace
}  // namespace tools
