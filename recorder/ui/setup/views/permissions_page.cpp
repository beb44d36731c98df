#include "recorder/ui/setup/views/permissions_page.h"

#include "platform/ui/symbols.h"

namespace recorder::onboarding {

using platform::ui::Color;
using platform::ui::Font;
using Access = Setup::Access;
using Permission = Setup::Permission;

std::string PermissionsPage::micDetail() const {
  if (setup.microphone == Access::denied)
    return "The sound server (PulseAudio) refused the connection. Check that it runs for you; this updates by itself.";
  return "Your voice from the PulseAudio microphone, transcribed on this computer.";
}

std::string PermissionsPage::cameraDetail() const {
  if (setup.cameraSkipped && setup.camera != Access::granted)
    return "Skipped. Recordings are screen-only until you turn it on.";
  if (setup.camera == Access::absent)
    return "No camera found (no /dev/video device). Plug one in, or skip it to record just your screen.";
  if (setup.camera == Access::denied)
    return "The camera (/dev/video) is not yours to open. Join the \u201cvideo\u201d group and log in again, or skip it.";
  return "Your face in a bubble. Skip it to record just your screen.";
}

std::string PermissionsPage::screenDetail() const {
  if (setup.screen != Access::asked) return "What you show, only while recording, read from the X display.";
  if (setup.restartIn) return "Switched on. A quick restart lets Orvanta Recorder use it.";
  if (setup.screenInSettings)
    return std::string("Switch on ") + kAppName + " in the list. This window comes back when it's on.";
  if (!screenRelaunched) return std::string("Not on yet. Switch on ") + kAppName + " in Settings.";
  return std::string("Still off? In Settings remove ") + kAppName + " with \u2212, then drag it back in from the card.";
}

PermissionPhase PermissionsPage::phase(Permission permission) const {
  if (setup.active() == permission) return PermissionPhase::active;
  bool handled = false;
  switch (permission) {
    case Permission::microphone: handled = setup.microphone == Access::granted; break;
    case Permission::camera: handled = setup.camera == Access::granted || setup.cameraSkipped; break;
    case Permission::screen: handled = setup.screen == Access::granted; break;
  }
  return handled ? PermissionPhase::done : PermissionPhase::waiting;
}

std::vector<PermissionRow> PermissionsPage::rows() const {
  auto pill = [](std::string title, Intent intent) {
    return Button{std::move(title), Button::Style::pill, false, true, intent};
  };
  RowActions mic{{setup.microphone == Access::denied ? pill("Open Settings", Intent::microphoneSettings)
                                                     : pill("Allow", Intent::allowMicrophone)},
                 std::nullopt};
  RowActions camera{{Button{"Skip", Button::Style::quiet, true, false, Intent::skipCamera},
                     setup.camera == Access::denied   ? pill("Open Settings", Intent::cameraSettings)
                     : setup.camera == Access::absent ? pill("Look Again", Intent::allowCamera)
                                                      : pill("Allow", Intent::allowCamera)},
                    std::nullopt};
  RowActions screen;
  if (setup.restartIn) {
    // nothing while the restart counts down
  } else if (setup.screenInSettings) {
    screen.busyText = "In Settings";
  } else {
    screen.buttons = {pill(setup.screen == Access::asked ? "Open Settings" : "Allow", Intent::requestScreen)};
  }
  return {
      {"mic.fill", "Microphone", false, micDetail(), phase(Permission::microphone), false, mic},
      {"video.fill", "Camera", true, cameraDetail(), phase(Permission::camera),
       setup.cameraSkipped && setup.camera != Access::granted, camera},
      {"rectangle.dashed.badge.record", "Screen Recording", false, screenDetail(), phase(Permission::screen), false,
       screen},
  };
}

PermissionsPage::Status PermissionsPage::status() const {
  if (setup.restartIn) return Status::countdown;
  if (setup.screen == Access::asked && !setup.screenInSettings && setup.active() == Permission::screen)
    return Status::restartOffer;
  if (setup.permissionsReady()) return Status::allSet;
  return Status::none;
}

double PermissionsPage::draw(DrawContext& ctx, double x, double top, double width) const {
  double y = top;
  y -= AppMark{}.draw(ctx, x, y) + 24;
  y -= PageHeader{std::string("Welcome to ") + kAppName,
                  "Record your screen, face and voice in one keystroke, then edit by deleting words. First, three "
                  "permissions, one at a time."}
           .draw(ctx, x, y, width) +
       24;
  std::vector<RowDrawing> cardRows;
  for (const auto& row : rows()) cardRows.push_back(rowOf(row));
  y -= drawCard(ctx, x, y, width, cardRows) + 24;

  auto& c = ctx.canvas;
  switch (status()) {
    case Status::countdown: {
      // The panel comes in fading and rising from below.
      const double p = ctx.appear("countdown", 0.3);
      const double height = 10 + 26 + 10;
      const platform::Rect panel{x, y - height - (1 - p) * 12, width, height};
      const double opacityBefore = c.opacity();
      c.setOpacity(opacityBefore * p);
      c.fillRounded(panel, 12, Color::white(0.07));
      const double midY = panel.y + height / 2;
      platform::ui::drawSymbol(c, "arrow.clockwise.circle.fill", {x + 14, midY - 7, 14, 14}, Color::white(0.8));
      const std::string text =
          std::string(kAppName) + " will restart to finish\u2026 " + std::to_string(*setup.restartIn);
      const double h = c.measure(text, 12.5).height;
      c.text(text, {x + 14 + 14 + 10, midY - h / 2}, 12.5, Color::white(0.85));
      drawButtonRow(ctx,
                    {Button{"Not Now", Button::Style::quiet, true, false, Intent::cancelRestart},
                     Button{"Restart Now", Button::Style::pill, false, true, Intent::relaunch}},
                    panel.maxX() - 14, midY, 10);
      c.setOpacity(opacityBefore);
      y -= height;
      break;
    }
    case Status::restartOffer: {
      const Font f{12, Font::Weight::Regular};
      const double midY = y - 8;
      const double w = drawLine(ctx, "Already switched it on?", x, midY, f, Color::white(0.45));
      const std::string link = std::string("Restart ") + kAppName;
      const platform::Size size = c.measure(link, f);
      const bool down = ctx.pressed == Intent::relaunch;
      drawLine(ctx, link, x + w + 4, midY, f, Color::white(down ? 0.5 : 0.8));
      if (ctx.hits)
        ctx.hits->add({x + w + 4, midY - size.height / 2 - 2, size.width, size.height + 4}, Intent::relaunch);
      y -= 16;
      break;
    }
    case Status::allSet: {
      const Font f{12, Font::Weight::Regular};
      const double midY = y - 8;
      drawIconLabel(ctx, "checkmark.circle", "All set. Recording works now.", x, midY, f, Color::white(0.5),
                    Color::white(0.5));
      y -= 16;
      break;
    }
    case Status::none: y += 24; break;
  }
  return top - y;
}

}  // namespace recorder::onboarding
