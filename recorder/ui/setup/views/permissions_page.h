// The permissions page: the welcome, then the Microphone, Camera and Screen Recording rows, one
// active at a time, each with the text and the buttons that fit its state, and below them the
// status line (the restart countdown, the offer to restart, or "All set").
//
// Threading: the main thread.
#pragma once

#include <string>
#include <vector>

#include "recorder/ui/setup/model/setup.h"
#include "recorder/ui/setup/views/setup_kit.h"

namespace recorder::onboarding {

inline constexpr const char* kAppName = "Orvanta Recorder";

struct PermissionsPage {
  Setup::State setup;
  bool screenRelaunched = false;  // "setupScreenRelaunched"

  std::string micDetail() const;
  std::string cameraDetail() const;
  std::string screenDetail() const;
  PermissionPhase phase(Setup::Permission permission) const;
  // Microphone, Camera, Screen Recording.
  std::vector<PermissionRow> rows() const;

  enum class Status { none, countdown, restartOffer, allSet };
  Status status() const;

  double draw(DrawContext& ctx, double x, double top, double width) const;
};

}  // namespace recorder::onboarding
