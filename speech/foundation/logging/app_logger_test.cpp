#include "speech/foundation/logging/app_logger.h"

#include <gtest/gtest.h>

#include "speech/foundation/testing/log_capture.h"

namespace auralith {
namespace {

using Type = platform::SystemLog::Level;

TEST(AppLoggerTest, LevelsMapToSystemLogTypes) {
  struct Case {
    int raw;
    std::optional<Type> type;
  } cases[] = {{-1, std::nullopt}, {0, Type::Debug}, {1, Type::Info},  {2, Type::Notice},
               {3, Type::Error},   {4, Type::Error}, {5, Type::Fault}, {6, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto level = AppLogger::levelFromRaw(c.raw);
    ASSERT_EQ(level.has_value(), c.type.has_value());
    if (level) {
      EXPECT_EQ(AppLogger::systemType(*level), *c.type);
    }
  }
}

TEST(AppLoggerTest, MessagesReachTheLogWithTheirCategoryAndType) {
  testing::LogCapture capture;
  const AppLogger logger("DownloadUtils");
  logger.warning("w");
  logger.error("e");
  logger.notice("n");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].category, "DownloadUtils");
  EXPECT_EQ(lines[0].type, Type::Error);
  EXPECT_EQ(lines[1].type, Type::Error);
  EXPECT_EQ(lines[2].type, Type::Notice);
  EXPECT_EQ(lines[2].message, "n");
}

TEST(AppLoggerTest, DefaultSubsystemIsReadWhenALoggerIsMade) {
  const AppLogger before("ASR");
  EXPECT_EQ(before.subsystem(), "com.sondera");
  AppLogger::defaultSubsystem = "org.example.other";
  const AppLogger after("ASR");
  EXPECT_EQ(before.subsystem(), "com.sondera");
  EXPECT_EQ(after.subsystem(), "org.example.other");
  EXPECT_EQ(AppLogger("x", "TDT").subsystem(), "x");
}

}  // namespace
}  // namespace auralith
