// EditorWindow: a small light window for editing a short text: a heading and a caption, a multi-line
// text field with placeholder lines shown while it is empty, and a row with a toggle and a
// default button (Return). The window is titled, closable and resizable but not minimisable,
// floats above ordinary windows and is only hidden when closed, so it can be shown again.
//
// Threading: the main thread (the toolkit's); needs UiApplication::ensure().
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/geometry.h"

namespace platform::ui {

class EditorWindow {
 public:
  struct Spec {
    std::string title;
    Size content;  // points
    Size minimum;
    std::string heading;
    std::string caption;
    std::string placeholder;  // lines joined by "\n"
    std::string toggleLabel;
    std::string buttonLabel;
  };

  static std::unique_ptr<EditorWindow> make(const Spec& spec);
  virtual ~EditorWindow() = default;

  // Setting a value does not call the callbacks.
  virtual void setText(const std::string& text) = 0;
  virtual std::string text() const = 0;
  virtual void setToggle(bool on) = 0;
  virtual bool toggle() const = 0;

  // Activates the application, shows the window (centred the first time) and makes it key and front.
  virtual void showInFront() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
  // Writes what the window shows as a PNG.
  virtual bool writeSnapshot(const std::filesystem::path& file) = 0;
  // Stand-ins for the user, for tests: typing replaces the text, clicking flips the toggle or
  // presses the button, each through the same path as the user's input.
  virtual void typeText(const std::string& text) = 0;
  virtual void clickToggle() = 0;
  virtual void pressReturn() = 0;

  std::function<void(const std::string&)> onTextChanged;
  std::function<void(bool)> onToggled;
  std::function<void()> onButton;
};

}  // namespace platform::ui
