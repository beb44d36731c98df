// GlobalHotkey: one system-wide key combination that calls an action from any application
// (Option+Shift+N — Alt+Shift+N on Linux — in the menu-bar mode). Each instance gets the next id
// of the process (1, 2, …; never reused). A combination another program owns cannot be taken:
// the recorder's log receives "Hotkey registration failed (<X error code>) — another app may own
// it" and the instance lives on without a registration.
//
// Threading: the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class MainLoop;
namespace ui {
class KeyGrab;
}
}  // namespace platform

namespace recorder {

class GlobalHotkey {
 public:
  // Key and modifiers as platform::ui::KeyGrab takes them (an X keysym; Shift, Control, Alt,
  // Super).
  GlobalHotkey(uint32_t keysym, unsigned modifiers, std::function<void()> action, platform::MainLoop& loop);
  ~GlobalHotkey();  // releases the registration
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  uint32_t id() const { return id_; }
  bool registered() const;
  static std::string failureText(int status);

 private:
  static uint32_t nextID;
  const uint32_t id_;
  std::function<void()> action_;
  std::unique_ptr<platform::ui::KeyGrab> grab_;
};

}  // namespace recorder
