#include "recorder/app/shell/status_menu.h"

#include "platform/ui/status_item.h"
#include "recorder/base/foundation/record_hotkey.h"

namespace recorder {

const std::vector<StatusMenu::Row>& StatusMenu::rows() {
  static const std::vector<Row> table = {
      {"Record", kRecordHotkey, Action::record},
      {"Record a Window or Area…", "", Action::recordArea},
      {"Show Recorder", "", Action::show},
      {"Studio…", "", Action::studio},
      {"", "", std::nullopt},
      {"Open Recordings Folder", "", Action::openFolder},
      {"Setup…", "", Action::setup},
      {"", "", std::nullopt},
      {"Quit Orvanta Recorder", "Ctrl+Q", Action::quit, true},
  };
  return table;
}

bool StatusMenu::rollingLook(RecorderController::Phase phase) { return phase == RecorderController::Phase::rolling; }

std::unique_ptr<StatusMenu> StatusMenu::show(RecorderController& controller, platform::Executor& mainLoop,
                                             std::function<void(Action)> perform) {
  std::vector<platform::ui::MenuItem> items;
  for (const auto& row : rows()) {
    platform::ui::MenuItem item{row.title, row.shortcut, {}, row.everyWindow};
    if (row.action) item.action = [perform, action = *row.action] { perform(action); };
    items.push_back(std::move(item));
  }
  auto item = platform::ui::StatusItem::show("Orvanta Recorder", std::move(items));
  if (!item) return nullptr;
  std::unique_ptr<StatusMenu> menu(new StatusMenu());
  menu->item_ = std::move(item);
  auto* icon = menu->item_.get();
  menu->phase_ = controller.published().phase.subscribe(mainLoop, [icon](RecorderController::Phase phase) {
    icon->setLook(rollingLook(phase) ? platform::ui::StatusItem::Look::recording
                                     : platform::ui::StatusItem::Look::plain);
  });
  return menu;
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::tell(const std::string& title, const std::string& message) { item_->tell(title, message); }

}  // namespace recorder
