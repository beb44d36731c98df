// Window and area picker and clean-desktop sub-commands:
//   pick [--window-mode] [--screenshot]
//       opens the picker over the display under the pointer and prints the pick and the record
//       area made of it: {"kind":"area"|"window"|"screen"|"cancel", "viewRect", "windowID",
//       "displayID", "recordArea":{"displayID","rect":[x,y,w,h],"title","windowID","pid","appName"}}.
//   clean-desktop --keep <pid> --hold <s>
//       hides every other ordinary application, waits <s> seconds, shows them again and prints
//       the processes it hid.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/ui/overlay_window.h"
#include "recorder/capture/picker/capture_overlay.h"
#include "recorder/core/controller/clean_desktop.h"
#include "recorder/core/controller/record_area.h"
#include "recorder/base/foundation/trace.h"
#include "tests/harness/harness.h"

namespace {

using Json = nlohmann::ordered_json;
namespace overlay = recorder::capture_overlay;

Json rectJson(const platform::Rect& r) { return Json::array({r.x, r.y, r.width, r.height}); }

Json choiceJson(const overlay::Choice& choice) {
  Json out;
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, overlay::AreaPick>) {
          out["kind"] = "area";
          out["viewRect"] = rectJson(p.rect);
        } else if constexpr (std::is_same_v<T, overlay::WindowPick>) {
          out["kind"] = "window";
          out["windowID"] = p.windowID;
          out["viewRect"] = rectJson(p.rect);
        } else if constexpr (std::is_same_v<T, overlay::ScreenPick>) {
          out["kind"] = "screen";
        } else {
          out["kind"] = "cancel";
        }
      },
      choice.pick);
  out["displayID"] = choice.target.displayID;
  out["stillSize"] = Json::array({choice.shot.image->width(), choice.shot.image->height()});
  auto area = recorder::RecordArea::from(choice.target, choice.pick, recorder::RecordArea::Desktop::system());
  if (!area) {
    out["recordArea"] = nullptr;
    return out;
  }
  Json a;
  a["displayID"] = area->displayID;
  a["rect"] = rectJson(area->rect);
  a["title"] = area->title();
  if (area->windowID) a["windowID"] = *area->windowID;
  if (area->pid) a["pid"] = *area->pid;
  if (area->appName) a["appName"] = *area->appName;
  out["recordArea"] = a;
  return out;
}

int pick(harness::Args& args) {
  if (!platform::ui::UiApplication::ensure()) return harness::fail("Cannot open display");
  int status = 0;
  overlay::choose(args.flag("window-mode"), !args.flag("screenshot"), [&](std::optional<overlay::Choice> choice) {
    if (choice) {
      std::printf("%s\n", choiceJson(*choice).dump().c_str());
    } else {
      status = harness::fail("No picker: no display or no still");
    }
    platform::ui::UiApplication::quit();
  });
  platform::ui::UiApplication::run();
  recorder::TraceFile::flush();
  return status;
}

int cleanDesktop(harness::Args& args) {
  const double hold = args.seconds("hold", 2);
  std::optional<int32_t> keep;
  if (args.option("keep")) keep = static_cast<int32_t>(args.integer("keep", 0, 1, INT32_MAX));
  recorder::CleanDesktop::hideOthers(keep);
  const auto hidden = recorder::CleanDesktop::hidden();
  std::this_thread::sleep_for(std::chrono::duration<double>(hold));
  recorder::CleanDesktop::restore();
  recorder::TraceFile::flush();
  std::printf("%s\n", Json{{"hidden", hidden}}.dump().c_str());
  return 0;
}

const harness::HarnessCommand kPick{"pick", "pick [--window-mode] [--screenshot]", pick};
const harness::HarnessCommand kCleanDesktop{"clean-desktop", "clean-desktop --keep <pid> --hold <s>", cleanDesktop};

}  // namespace
