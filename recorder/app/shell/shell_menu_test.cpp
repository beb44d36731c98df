// The status menu's rows and icon, the recorder's URLs and the hand-over to the editor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recorder/app/shell/open_urls.h"
#include "recorder/app/shell/status_menu.h"

namespace recorder {
namespace {

using Phase = RecorderController::Phase;

TEST(StatusMenuTest, RowsInOrderWithTheirKeys) {
  std::vector<std::string> rows;
  for (const auto& row : StatusMenu::rows())
    rows.push_back(row.title.empty() ? "—" : row.shortcut.empty() ? row.title : row.title + " [" + row.shortcut + "]");
  EXPECT_THAT(rows,
              testing::ElementsAre("Record [Alt+Shift+N]", "Record a Window or Area…", "Show Recorder", "Studio…", "—",
                                   "Open Recordings Folder", "Setup…", "—", "Quit Orvanta Recorder [Ctrl+Q]"));
  for (const auto& row : StatusMenu::rows()) EXPECT_EQ(row.title.empty(), !row.action.has_value());
}

TEST(StatusMenuTest, TheIconIsRedOnlyWhileRolling) {
  const std::pair<Phase, bool> cases[] = {{Phase::idle, false},
                                          {Phase::warming, false},
                                          {Phase::ready, false},
                                          {Phase::rolling, true},
                                          {Phase::finalizing, false}};
  for (auto [phase, red] : cases) EXPECT_EQ(StatusMenu::rollingLook(phase), red) << rawValue(phase);
}

TEST(OpenURLsTest, SchemeAndHostAreComparedExactly) {
  const std::pair<const char*, std::optional<UrlCommand>> cases[] = {
      {"orvanta-recorder://record", UrlCommand::record},
      {"orvanta-recorder://toggle", UrlCommand::toggle},
      {"orvanta-recorder://show", UrlCommand::show},
      {"orvanta-recorder://stop", UrlCommand::stop},
      {"orvanta-recorder://studio", UrlCommand::studio},
      {"orvanta-recorder://record/now?x=1#y", UrlCommand::record},  // path, query, fragment unread
      {"orvanta-recorder://show:99", UrlCommand::show},
      {"orvanta-recorder://RECORD", std::nullopt},
      {"Orvanta-Recorder://record", std::nullopt},
      {"ORVANTA-RECORDER://record", std::nullopt},
      {"orvanta-recorder:record", std::nullopt},  // no host
      {"orvanta-recorder://", std::nullopt},
      {"orvanta-recorder:///record", std::nullopt},
      {"orvanta://record", std::nullopt},
      {"https://record", std::nullopt},
      {"orvanta-recorder://pause", std::nullopt},
      {"record", std::nullopt},
  };
  for (const auto& [url, command] : cases) EXPECT_EQ(urlCommand(url), command) << url;
}

TEST(OpenURLsTest, URLArgumentsAndTheirLogLine) {
  const std::vector<std::string> args = {
      "/usr/bin/OrvantaRecorder", "--port", "8080", "orvanta-recorder://show", "--no-hotkey", "/tmp/a:b", "x-y:z"};
  const auto urls = urlArguments(args);
  EXPECT_THAT(urls, testing::ElementsAre("orvanta-recorder://show", "x-y:z"));
  EXPECT_EQ(openURLsLine(urls), "open urls: [\"orvanta-recorder://show\", \"x-y:z\"]");
  EXPECT_EQ(openURLsLine({}), "open urls: []");
}

TEST(OpenURLsTest, TakesAreHandedOverPercentEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"/r/Take_2026-12-17-05.10.00.mov", "orvanta://take/Take_2026-12-17-05.10.00"},
      {"/r/My take #2.mov", "orvanta://take/My%20take%20%232"},
      {"/r/100%?.mov", "orvanta://take/100%25%3F"},
      {"/r/Café.mov", "orvanta://take/Caf%C3%A9"},
  };
  for (const auto& [file, url] : cases) EXPECT_EQ(nextURL(file), url) << file;
}

}  // namespace
}  // namespace recorder
