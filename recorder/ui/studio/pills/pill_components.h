// The looks of the studio top bar's pill components: the capsule label of every pill, the
// popover panel's rows and the panel pill's open state. Plain values; the views (views/) draw
// them.
#pragma once

#include <optional>
#include <string>

namespace recorder::studio {

struct Rgb {
  double red = 1, green = 1, blue = 1;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One pill's capsule label: symbol, one-line title and an optional chevron.
struct PillLabel {
  std::string icon;
  std::string title;
  std::optional<Rgb> tint;
  bool lit = false;
  bool chevron = false;

  // Hovered counts only while enabled: a disabled pill never shows the hover tone.
  static bool hoverShown(bool hover, bool enabled) { return hover && enabled; }
  // The capsule's fill: the tint (or white) at this opacity.
  double backgroundOpacity(bool hover, bool enabled) const;
  // The text and symbol colour's opacity over white (a tint is used as it is: 1).
  double foregroundOpacity(bool hover, bool enabled) const;
  // The chevron turns up while lit.
  double chevronRotation() const;
  double trailingPadding() const { return chevron ? 9 : 11; }
  static constexpr double kLeadingPadding = 10;
  static constexpr double kHeight = 28;
};

// A pill that opens a panel below it; the panel closes when the pill becomes disabled.
class PanelPill {
 public:
  bool open() const { return open_; }
  void toggle() { open_ = !open_; }
  void close() { open_ = false; }
  void setEnabled(bool enabled) {
    if (!enabled) open_ = false;
  }

 private:
  bool open_ = false;
};

// One selectable line of a panel. The check mark keeps its place when unchecked (opacity 0).
struct PanelRow {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> icon;
  bool checked = false;
  double checkOpacity() const { return checked ? 1 : 0; }
  bool titleSemibold() const { return checked; }
};

}  // namespace recorder::studio
