// The studio's style kit: the spring animations, the looks of its two button styles and of the
// blur-and-fade transition, and what a double click on the title-bar strip does. Plain values:
// the views (views/) apply them.
#pragma once

#include <optional>
#include <string>

namespace recorder::studio {

// An interpolating spring (initial velocity 0).
struct Spring {
  double mass, stiffness, damping;
  friend bool operator==(const Spring&, const Spring&) = default;
};

namespace Springs {
inline constexpr Spring cell{0.45, 520, 34};
inline constexpr Spring crossfade{0.8, 260, 34};
inline constexpr Spring surface{0.9, 420, 36};
inline constexpr Spring pop{0.7, 640, 22};
}  // namespace Springs

// The look of a button label at one moment.
struct ButtonLook {
  double opacity = 1;      // of the whole label
  double scale = 1;        // about its centre
  double fillOpacity = 0;  // white rounded fill behind it (menu rows)
  friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};

// The stage's and top bar's plain buttons: 0.6 opaque when disabled, 0.96 while pressed.
ButtonLook pressStyle(bool enabled, bool pressed);
// Rows of the popover panels: a white 0.07 fill (corner radius 8) while hovered, 0.98 while
// pressed; being disabled does not change the look.
ButtonLook menuRowStyle(bool hovered, bool pressed);
inline constexpr double kMenuRowCornerRadius = 8;
inline constexpr double kHoverFadeSeconds = 0.12;

// Content entering or leaving: blurred (radius 3), transparent and 3 points lower while active.
struct BlurFade {
  double blurRadius, opacity, offsetDown;
  static BlurFade of(bool active) { return active ? BlurFade{3, 0, 3} : BlurFade{0, 1, 0}; }
};

// A double click on the title-bar strip: the desktop's own choice for title bars.
enum class TitleBarAction { none, minimize, zoom };
// From the desktop's setting ("none" and "minimize" as named; anything else, or no setting: zoom).
TitleBarAction titleBarAction(const std::optional<std::string>& desktopSetting);
// The action now, read from the desktop.
TitleBarAction titleBarDoubleClickAction();

}  // namespace recorder::studio
