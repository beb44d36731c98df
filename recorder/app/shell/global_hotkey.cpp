#include "recorder/app/shell/global_hotkey.h"

#include "platform/ui/key_grab.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

uint32_t GlobalHotkey::nextID = 1;

GlobalHotkey::GlobalHotkey(uint32_t keysym, unsigned modifiers, std::function<void()> action, platform::MainLoop& loop)
    : id_(nextID++), action_(std::move(action)) {
  grab_ = platform::ui::KeyGrab::grab(keysym, modifiers, loop, [this] {
    if (action_) action_();
  });
  if (grab_->status() != 0) {
    const std::string text = failureText(grab_->status());
    log.error(text);
    trace(text);
  }
}

GlobalHotkey::~GlobalHotkey() = default;

bool GlobalHotkey::registered() const { return grab_->status() == 0; }

std::string GlobalHotkey::failureText(int status) {
  return "Hotkey registration failed (" + std::to_string(status) + ") — another app may own it";
}

}  // namespace recorder
