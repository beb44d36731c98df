#include "recorder/ui/setup/assistant/claude_connect.h"

#include <unistd.h>

#include "platform/core/files/files.h"
#include "platform/desktop/clipboard.h"
#include "recorder/base/foundation/trace.h"

namespace recorder::ClaudeConnect {

std::string guide() { return std::string(ORVANTA_WEB_SITE_URL) + "/mcp"; }
std::string getClaudeCode() { return std::string(ORVANTA_CLAUDE_DOCS_URL) + "/docs/en/quickstart"; }

bool claudeCodeInstalled(const std::filesystem::path& home) {
  for (const std::filesystem::path& candidate :
       {home / ".local/bin/claude", home / ".claude/local/claude", std::filesystem::path("/opt/homebrew/bin/claude"),
        std::filesystem::path("/usr/local/bin/claude")}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool claudeCodeInstalled() { return claudeCodeInstalled(platform::homeDirectory()); }

std::string registrationCommand(uint16_t controlPort) {
  return "claude mcp add --transport http orvanta http://127.0.0.1:" + std::to_string(controlPort) +
         "/mcp --header \"x-reelhouse: 1\"";
}

void copyMCPAdd(Analytics& analytics, uint16_t controlPort,
                const std::function<bool(const std::string&)>& copyToClipboard) {
  analytics.capture("claude_plugin_command_copied", {});
  if (!copyToClipboard(registrationCommand(controlPort)))
    trace("Couldn't put the Claude Code command on the clipboard");
}

}  // namespace recorder::ClaudeConnect
