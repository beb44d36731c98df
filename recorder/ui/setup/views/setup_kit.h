// The setup window's style kit: the few components every setup page is drawn from (title block,
// app mark, cards of rows, permission and model rows, progress line, key cap, buttons and status
// labels), drawn on platform/ui's Canvas in points with the origin at the bottom-left corner.
// Components are plain values: their fields are their inputs, they read no model and only
// decide how their inputs look. A control remembers where it was drawn (`Hits`), so the window
// can tell which intent a click meant; the pages decide what the intents do.
//
// Every component draws with its top-left corner at (x, top) across `width` and returns the
// height it used; drawing through `DrawContext::measuring()` paints nothing and only measures.
//
// Threading: the main thread (the toolkit's).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/core/time/wall_clock.h"
#include "platform/ui/canvas.h"
#include "recorder/ui/setup/model/models_status.h"

namespace recorder::onboarding {

// What a click on a control of the setup window asks for.
enum class Intent {
  back,         // footer "Back"
  forward,      // footer "Continue" / "Skip for Now"
  notNow,       // first-take "Not Now": the setup ends
  tryTestTake,  // first-take "Try a Test Recording"
  allowMicrophone,
  microphoneSettings,
  skipCamera,
  allowCamera,
  cameraSettings,
  requestScreen,  // screen row "Allow" / "Open Settings"
  cancelRestart,  // countdown "Not Now"
  relaunch,       // countdown "Restart Now", "Restart Orvanta Recorder"
  retrySpeech,
  retryAligner,
  copyCommand,
  getClaudeCode,
  openGuide,
};

// Where the controls were drawn, in drawing order.
struct Hits {
  std::vector<std::pair<platform::Rect, Intent>> targets;
  void add(const platform::Rect& area, Intent intent) { targets.push_back({area, intent}); }
  std::optional<Intent> at(platform::Point p) const;
  std::optional<platform::Rect> find(Intent intent) const;
};

// When each element that animates in was first drawn, so that it can fade or grow in over its
// first moments on screen. An element missing from a frame is forgotten: it animates in again
// when it comes back.
class Appearances {
 public:
  void beginFrame(double seconds);
  void endFrame();
  // 0 when `key` is first drawn, rising to 1 after `duration` seconds (eased out).
  double progress(const std::string& key, double duration);
  // A value that eases out over `duration` seconds to each new `target` (from where it was shown
  // when the target changed); the first value is shown at once.
  double follow(const std::string& key, double target, double duration);
  // Whether an element is still coming in or a value still moving.
  bool settling() const { return settling_; }

 private:
  struct Entry {
    double since;
    bool seen;
    double from = 0, to = 0;  // follow(): the value moving from `from` to `to` since `since`
  };
  std::map<std::string, Entry> entries_;
  double now_ = 0;
  bool settling_ = false;
};

// One drawing pass: the canvas, where controls land, the moment drawn (for progress estimates
// and animations) and the control being pressed.
struct DrawContext {
  platform::ui::Canvas& canvas;
  Hits* hits = nullptr;  // none while measuring
  platform::WallTime now{};
  double seconds = 0;  // animation time
  std::optional<Intent> pressed;
  Appearances* appearances = nullptr;  // none: everything is drawn settled

  // How far `key` has come in (1 without appearances).
  double appear(const std::string& key, double duration) const {
    return appearances ? appearances->progress(key, duration) : 1;
  }
  // `target`, or the value easing towards it (without appearances: `target`).
  double follow(const std::string& key, double target, double duration) const {
    return appearances ? appearances->follow(key, target, duration) : target;
  }

  // A context that measures with the same metrics and paints nothing.
  DrawContext measuring() const;
  std::shared_ptr<platform::ui::Canvas> keep;  // the measuring canvas a measuring context owns
};

// Colour carries state only.
namespace Palette {
inline constexpr platform::ui::Color green{0.2, 0.78, 0.35, 1};
inline constexpr platform::ui::Color orange{1, 0.62, 0.04, 1};
inline constexpr platform::ui::Color red{1, 0.23, 0.19, 1};
}  // namespace Palette

// A button: a title (a red dot before it for the test recording) in one of three styles.
struct Button {
  enum class Style { primary, quiet, pill };
  std::string title;
  Style style = Style::pill;
  bool compact = false;    // quiet: the small size
  bool prominent = false;  // pill: black on white
  Intent intent = Intent::forward;
  bool recordDot = false;
  friend bool operator==(const Button&, const Button&) = default;

  platform::Size size(platform::ui::Canvas& canvas) const;
  // Draws into `frame` (its own size) and registers the hit.
  void draw(DrawContext& ctx, const platform::Rect& frame) const;
};

// Buttons side by side `spacing` apart, right-aligned to `right`, centred on `midY`; returns the width.
double drawButtonRow(DrawContext& ctx, const std::vector<Button>& buttons, double right, double midY, double spacing);
double buttonRowWidth(platform::ui::Canvas& canvas, const std::vector<Button>& buttons, double spacing);

// An icon and a title, 12 pt medium, 5 pt apart: the icon in `color`, the title in white at 75 %.
struct StatusLabel {
  std::string icon;
  std::string title;
  platform::ui::Color color;
  double scale = 1;
  platform::Size size(platform::ui::Canvas& canvas) const;
  void draw(DrawContext& ctx, double x, double midY) const;
};

// A small white indeterminate activity indicator (16 pt) centred at `centre`.
void drawSpinner(DrawContext& ctx, platform::Point centre);

struct PageHeader {
  std::string title;
  std::string subtitle;
  double draw(DrawContext& ctx, double x, double top, double width) const;
};

// The app's mark: a rounded tile with a glowing red dot (44 pt on the permissions page; smaller
// where it stands for the app's icon).
struct AppMark {
  double side = 44;
  double draw(DrawContext& ctx, double x, double top) const;
};

struct RowIcon {
  std::string name;
  bool lit = false;
  static constexpr double side = 32;
  void draw(DrawContext& ctx, double x, double top) const;
};

enum class PermissionPhase { done, active, waiting };

// The trailing controls of an active permission row: buttons, or a spinner with a short text.
struct RowActions {
  std::vector<Button> buttons;
  std::optional<std::string> busyText;
  friend bool operator==(const RowActions&, const RowActions&) = default;
};

struct PermissionRow {
  std::string icon;
  std::string title;
  bool optional = false;
  std::string detail;
  PermissionPhase phase = PermissionPhase::waiting;
  bool skipped = false;
  RowActions actions;
  double draw(DrawContext& ctx, double x, double top, double width) const;
};

struct ModelRow {
  using Status = ModelRowStatus;
  std::string icon;
  std::string title;
  std::string caption;
  Status status;
  std::optional<Intent> retry;
  double draw(DrawContext& ctx, double x, double top, double width) const;
};

struct ProgressLine {
  std::string label;
  std::optional<double> fraction;
  std::string id;  // names the line across drawings, so that the fill eases to a new fraction; empty: no easing
  double draw(DrawContext& ctx, double x, double top, double width) const;
};

// The highlight's left end as a fraction of the track, `seconds` after the shimmer appeared.
double shimmerPhase(double seconds);

struct InfoRow {
  std::string icon;
  std::string title;
  std::string detail;
  double draw(DrawContext& ctx, double x, double top, double width) const;
};

struct ConnectRow {
  std::string icon;
  std::string title;
  std::string detail;
  Button trailing;
  double draw(DrawContext& ctx, double x, double top, double width) const;
};

struct Keycap {
  std::string symbol;
  std::optional<std::string> name;
  static constexpr double width = 62, height = 58;
  void draw(DrawContext& ctx, double x, double top) const;
};

// A card of rows with a divider between neighbours.
using RowDrawing = std::function<double(DrawContext&, double x, double top, double width)>;
template <class Row>
RowDrawing rowOf(const Row& row) {
  return [row](DrawContext& ctx, double x, double top, double width) { return row.draw(ctx, x, top, width); };
}
double drawCard(DrawContext& ctx, double x, double top, double width, const std::vector<RowDrawing>& rows);

// Text helpers of the kit: lines wrapped to `width`, drawn from `top` down; returns the height.
double drawWrapped(DrawContext& ctx, const std::string& text, double x, double top, double width,
                   const platform::ui::Font& font, platform::ui::Color color, double lineSpacing = 0, int maxLines = 0);
// One line with its box's left edge at x, vertically centred on midY; returns its width.
double drawLine(DrawContext& ctx, const std::string& text, double x, double midY, const platform::ui::Font& font,
                platform::ui::Color color);

// An icon-and-title label: the symbol (as tall as the font), 5 pt, then the title, centred on
// midY; returns its width.
double drawIconLabel(DrawContext& ctx, const std::string& icon, const std::string& title, double x, double midY,
                     const platform::ui::Font& font, platform::ui::Color iconColor, platform::ui::Color titleColor);

// Draws `draw` at `opacity` times the current opacity.
void withOpacity(DrawContext& ctx, double opacity, const std::function<void()>& draw);

}  // namespace recorder::onboarding
