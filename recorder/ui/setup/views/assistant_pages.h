// The last two setup pages: the assistant page (copy the one-line command that connects Claude
// Code, or get Claude Code first) and the first-take page (the recording hotkey, what happens
// after a stop, and who is signed in).
//
// Threading: the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/base/foundation/record_hotkey.h"
#include "recorder/ui/setup/views/setup_kit.h"
#include "recorder/services/sharing/share_credentials.h"

namespace recorder::onboarding {

struct ClaudePage {
  bool hasClaudeCode = false;
  bool copied = false;
  std::string guideText;  // the guide's address without its scheme
  // The control port another program holds: the control API is off, so there is nothing to copy.
  std::optional<uint16_t> takenPort;

  Button copyButton() const;
  std::vector<ConnectRow> rows() const;
  // What the card says instead of the command while the control API is off.
  std::optional<InfoRow> controlOff() const;
  double draw(DrawContext& ctx, double x, double top, double width) const;

  // "https://host/path" → "host/path".
  static std::string shortAddress(const std::string& url);
};

struct FirstTakePage {
  std::optional<ReelhouseAccount> account;
  bool editorInstalled = false;  // an application handles "orvanta://" links
  bool transcribes = false;      // the speech model is ready

  InfoRow stopRow() const;
  InfoRow editRow() const;
  // "Signed in as <email>" / "Signed in as your account" / the not-signed-in text.
  std::string accountText() const;
  std::vector<Keycap> keys() const;
  double draw(DrawContext& ctx, double x, double top, double width) const;
};

}  // namespace recorder::onboarding
