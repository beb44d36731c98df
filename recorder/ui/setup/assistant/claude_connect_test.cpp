#include "recorder/ui/setup/assistant/claude_connect.h"

#include "platform/desktop/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

namespace ClaudeConnect = recorder::ClaudeConnect;

class CountingAnalytics : public recorder::Analytics {
 public:
  std::vector<std::string> events;
  void capture(const std::string& event, const recorder::AnalyticsProperties&) override { events.push_back(event); }
};

void makeFile(const std::filesystem::path& path, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(ClaudeConnect, InstalledFollowsTheKnownPlaces) {
  if (std::filesystem::exists("/usr/local/bin/claude") || std::filesystem::exists("/opt/homebrew/bin/claude"))
    GTEST_SKIP() << "Claude Code is installed system-wide on this machine";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, bool>> files;  // under HOME, executable?
    bool installed;
  };
  const Case cases[] = {
      {"nothing", {}, false},
      {"~/.local/bin", {{".local/bin/claude", true}}, true},
      {"~/.claude/local", {{".claude/local/claude", true}}, true},
      {"not executable anywhere", {{".local/bin/claude", false}, {".claude/local/claude", false}}, false},
      {"a folder named claude", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir home("orvanta-claude-home");
    for (auto [path, executable] : c.files) makeFile(home.path() / path, executable);
    if (std::string(c.name) == "a folder named claude")
      std::filesystem::create_directories(home.path() / ".local/bin/claude");
    EXPECT_EQ(ClaudeConnect::claudeCodeInstalled(home.path()), c.installed);
  }
}

TEST(ClaudeConnect, TheLinksAndTheCommand) {
  EXPECT_TRUE(ClaudeConnect::guide().ends_with("/mcp"));
  EXPECT_TRUE(ClaudeConnect::getClaudeCode().ends_with("/docs/en/quickstart"));
  EXPECT_EQ(ClaudeConnect::registrationCommand(43131),
            "claude mcp add --transport http orvanta http://127.0.0.1:43131/mcp --header \"x-reelhouse: 1\"");
}

// Reads the X11 clipboard back with xclip.
std::string clipboard() {
  std::string text;
  if (FILE* p = ::popen("xclip -selection clipboard -out", "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

TEST(ClaudeConnect, CopyPutsTheCommandOnTheClipboard) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  CountingAnalytics analytics;
  ClaudeConnect::copyMCPAdd(analytics, 8080, platform::copyTextToClipboard);
  EXPECT_EQ(analytics.events, std::vector<std::string>{"claude_plugin_command_copied"});
  EXPECT_EQ(clipboard(), ClaudeConnect::registrationCommand(8080));
}

}  // namespace
