// ClaudeConnect: what the setup's assistant page uses to connect Claude Code (a command-line AI
// assistant) to the product: the guide and quickstart links, whether Claude Code is installed,
// and copying its one-line MCP registration command to the clipboard.
//
// Threading: any thread. Errors: none reach the caller.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "recorder/sharing/analytics.h"

namespace recorder::ClaudeConnect {

// The registration command, exactly as copied (no line break).
inline constexpr const char* registrationCommand = "claude mcp add --transport http orvanta http://127.0.0.1:43130/mcp";

// The product's MCP guide page and Claude Code's quickstart documentation.
std::string guide();
std::string getClaudeCode();

// An executable "claude" at ~/.local/bin, ~/.claude/local, /opt/homebrew/bin or /usr/local/bin
// (in that order); the shell's search path is not consulted.
bool claudeCodeInstalled(const std::filesystem::path& home);
bool claudeCodeInstalled();

// Sends "claude_plugin_command_copied" and puts the registration command on the clipboard,
// replacing what was there.
void copyMCPAdd(Analytics& analytics,
                const std::function<bool(const std::string&)>& copyToClipboard);
void copyMCPAdd(Analytics& analytics);

}  // namespace recorder::ClaudeConnect
