// `Signal`: one record of the take's activity-signals file ("_signals.json"): which application is
// in front, its focused window, a browser address, the focused control, a click, a dialog, a burst
// of typing or scrolling, or text recognised near a click.
//
//   recorder::Signal click = recorder::Signal::Click{.tMs = 812.4, .x = 640, .y = 360, .button = "left"};
//   nlohmann::ordered_json object = click.object();   // include <nlohmann/json.hpp> to use it
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace recorder {

// A value type with nine cases; the case name is the record's "kind". Times are milliseconds after
// the roll on the host clock; an absent optional field is left out of the object, never null.
// Threading: a plain value, usable from any thread.
struct Signal {
  struct App {
    double tMs = 0;
    std::string bundleId;  // bundle identifier, or "pid." + process id
    std::string name;      // localised name, or the bundle id
  };
  struct Window {
    double tMs = 0;
    std::string title;  // the front application's focused window title
    std::string bundleId;
  };
  struct Url {
    double tMs = 0;
    std::string url;  // absolute, query unchanged
    std::optional<std::string> title;
  };
  struct Focus {
    double tMs = 0;
    std::string role;                  // e.g. "AXButton"
    std::optional<std::string> label;  // at most 120 characters
    std::string bundleId;
  };
  struct Click {
    double tMs = 0;
    double x = 0, y = 0;  // pixels of the captured area, origin at its top-left corner
    std::string button;   // "left" or "right"
    std::optional<std::string> role;
    std::optional<std::string> label;
  };
  struct Dialog {
    double tMs = 0;
    std::optional<std::string> title;
    std::optional<std::string> text;  // static texts joined by spaces, at most 300 characters
    std::string bundleId;
  };
  struct Typing {
    double tMs = 0;    // first key of the burst
    double endMs = 0;  // last key of the burst
    int chars = 0;     // key presses in the burst
  };
  struct Scroll {
    double tMs = 0;
    double endMs = 0;
    double dy = 0;  // summed vertical point deltas, with their sign
  };
  struct Text {
    double tMs = 0;
    std::string text;                        // lines joined by "\n", at most 400 characters
    std::optional<std::vector<double>> box;  // x, y, width, height as fractions of the frame
  };

  using Case = std::variant<App, Window, Url, Focus, Click, Dialog, Typing, Scroll, Text>;

  template <typename T>
  requires std::is_constructible_v<Case, T&&> Signal(T&& value)
      : value(std::forward<T>(value)) {}  // NOLINT: a case converts to a signal

  // "app", "window", "url", "focus", "click", "dialog", "typing", "scroll" or "text".
  std::string_view kind() const;
  double tMs() const;

  // The record as a JSON object in the order tMs, kind, then the case's fields. Times, positions
  // and `dy` are rounded to one decimal place and `box` values to four (half away from zero).
  nlohmann::ordered_json object() const;

  Case value;
};

}  // namespace recorder
