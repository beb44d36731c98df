#include "recorder/ui/setup/drag/card_panel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/core/process/child_process.h"
#include "platform/core/files/files.h"
#include "platform/ui/app_drag.h"
#include "platform/ui/ui_loop.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/ui/setup/views/drag_card_view.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

// The trace log goes to a private home folder.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    std::filesystem::create_directories(home.path() / "Library" / "Logs");
  }
  testing_support::TempDir home{"card-panel-home"};
};
const auto* const privateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// A real card on the display and a window of another program that accepts dropped files; the
// pointer (XTest, through xdotool) drags from the card's drag row onto that window.
class CardPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    ui = platform::ui::UiLoop::attach(loop);
    if (!ui) GTEST_SKIP() << "no toolkit application";
  }
  void TearDown() override {
    if (target) target->kill();
    watch.cancel();
  }
  // Starts the accepting window, as application `name`, at (700, 100), 400 × 300.
  void startTarget(const std::string& name) {
    target = platform::ChildProcess::spawn(DROP_TARGET, {name, "700", "100", "400", "300"}, {.pipeOutput = true});
    watch = loop.watch(target->stdoutFd(), platform::MainLoop::Readable, [this](unsigned) {
      char buffer[512];
      const ssize_t n = ::read(target->stdoutFd(), buffer, sizeof buffer);
      if (n > 0) said.append(buffer, size_t(n));
    });
    ASSERT_TRUE(loop.runUntil([&] { return said.find("ready") != std::string::npos; }, std::chrono::seconds(20)));
    ASSERT_TRUE(loop.runUntil([&] { return owns({900, 250}, target->pid()); }, std::chrono::seconds(20)));
  }
  // Shows the card and waits until the window manager has put it on the screen.
  void showCard() {
    card = CardPanel::make(loop, "/proc/self/exe");
    ASSERT_TRUE(card);
    card->show(
        cardAt, [&] { ++dropped; }, [&] { ++closed; });
    ASSERT_TRUE(loop.runUntil(
        [&] {
          return owns({cardAt.x + 60, cardAt.y + 60}, ::getpid());
        },
        std::chrono::seconds(20)));
  }
  static bool owns(platform::Point at, pid_t pid) {
    const auto window = platform::ui::topLevelWindowAt(at);
    return window && window->pid == pid;
  }
  // Drags from the middle of the card's drag row to the middle of the target window.
  void dragFromCardToTarget() {
    const auto row = view()->dragRow();
    const int x = int(cardAt.x + row.x + row.width / 2),
              y = int(cardAt.y + DragToAllow::cardSize.height - (row.y + row.height / 2));
    auto at = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
    // Small steps with pauses, so that the drag has begun (and grabbed the pointer) before the
    // pointer reaches the target.
    const std::string command = "xdotool mousemove " + at(x, y) + " sleep 0.4 mousedown 1 sleep 0.4 mousemove " +
                                at(x + 12, y) + " sleep 0.5 mousemove " + at(x + 40, y) + " sleep 0.5 mousemove " +
                                at(700, 240) +
                                " sleep 0.4 mousemove 880 240 sleep 0.4 mousemove 900 250 sleep 0.8 mouseup 1";
    pointerDone = false;
    std::thread([this, command] {
      std::system(command.c_str());
      pointerDone = true;
    }).detach();
  }
  // Drags until the target window has taken the file: XTest gestures on a loaded machine now and
  // then start the drag after the pointer has passed, so a gesture the target never saw is
  // repeated (at most three times).
  bool dragUntilTheTargetTakesIt() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      dragFromCardToTarget();
      if (!loop.runUntil([&] { return pointerDone.load(); }, std::chrono::seconds(30))) return false;
      if (loop.runUntil([&] { return said.find("dropped") != std::string::npos; }, std::chrono::seconds(5)))
        return true;
    }
    return false;
  }
  const onboarding::DragCardView* view() const { return card ? card->cardView() : nullptr; }
  std::string traced() {
    TraceFile::flush();
    return std::filesystem::exists(TraceFile::url()) ? platform::readFile(TraceFile::url()) : "";
  }

  platform::MainLoop loop;
  std::unique_ptr<platform::ui::UiLoop> ui;
  std::unique_ptr<CardPanel> card;
  platform::Point cardAt{100, 100};
  std::shared_ptr<platform::ChildProcess> target;
  platform::FdWatch watch;
  std::string said;
  std::atomic<bool> pointerDone{false};
  int dropped = 0, closed = 0;
};

TEST_F(CardPanelTest, DropOntoTheSettingsApplicationIsReported) {
  startTarget("gnome-control-center");
  showCard();
  ASSERT_TRUE(dragUntilTheTargetTakesIt()) << "target said: " << said;
  EXPECT_TRUE(loop.runUntil([&] { return dropped > 0; }, std::chrono::seconds(30))) << "trace: " << traced();
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(closed, 0);
}

TEST_F(CardPanelTest, DropOntoAFileManagerIsNot) {
  startTarget("files");
  showCard();
  // The file manager takes the file …
  ASSERT_TRUE(dragUntilTheTargetTakesIt()) << "target said: " << said;
  // … and the card says why that drop does not count (the log is read a few times a second).
  auto lastRead = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.runUntil(
      [&] {
        if (std::chrono::steady_clock::now() - lastRead < std::chrono::milliseconds(200)) return false;
        lastRead = std::chrono::steady_clock::now();
        return traced().find("dropped on files, not on the settings application") != std::string::npos;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(dropped, 0);
}

}  // namespace
}  // namespace recorder
