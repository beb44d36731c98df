// ClaudeConnect: what the setup's assistant page uses to connect Claude Code (a command-line AI
// assistant) to the product: the guide and quickstart links, whether Claude Code is installed,
// and copying its one-line MCP registration command to the clipboard.
//
// Threading: any thread. Errors: none reach the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "recorder/services/sharing/analytics.h"

namespace recorder::ClaudeConnect {

// The registration command, exactly as copied (one line): Claude Code reaches the recorder's MCP
// endpoint at POST /mcp on its control port, with the header the control API requires.
std::string registrationCommand(uint16_t controlPort);

// The product's MCP guide page and Claude Code's quickstart documentation.
std::string guide();
std::string getClaudeCode();

// An executable "claude" at ~/.local/bin, ~/.claude/local, /opt/homebrew/bin or /usr/local/bin
// (in that order); the shell's search path is not consulted.
bool claudeCodeInstalled(const std::filesystem::path& home);
bool claudeCodeInstalled();

// Sends "claude_plugin_command_copied" and puts the registration command for `controlPort` on
// the clipboard, replacing what was there.
void copyMCPAdd(Analytics& analytics, uint16_t controlPort,
                const std::function<bool(const std::string&)>& copyToClipboard);

}  // namespace recorder::ClaudeConnect
