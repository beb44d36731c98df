#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "recorder/ui/setup/views/drag_card_view.h"
#include "recorder/ui/setup/views/setup_view.h"

namespace recorder::onboarding {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Key;
using Access = Setup::Access;
using Step = Setup::Step;
using Stage = SpeechModel::Stage;
using StoreState = ModelStore::State;
using namespace std::chrono_literals;

// A canvas that keeps what was drawn: texts and filled rounded boxes. Text is half as wide per
// character as its size, so layouts are predictable.
class RecordingCanvas final : public platform::ui::Canvas {
 public:
  std::vector<std::string> texts;
  std::vector<std::pair<Rect, Color>> rounded;

  void fill(const Rect&, Color, const std::optional<Rect>&) override {}
  void fillRounded(const Rect& box, double, Color color, const std::optional<platform::ui::Shadow>&) override {
    rounded.push_back({box, color});
  }
  void stroke(const Rect&, Color, double) override {}
  void strokeRounded(const Rect&, double, Color, double) override {}
  void line(Point, Point, Color, double) override {}
  Size measure(const std::string& text, double points) override {
    const auto chars = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return {double(chars) * points * 0.5, points * 1.2};
  }
  void text(const std::string& text, Point, double, Color) override { texts.push_back(text); }
  Size measure(const std::string& text, const Font& font) override { return measure(text, font.points); }
  void text(const std::string& text, Point origin, const Font& font, Color color) override {
    this->text(text, origin, font.points, color);
  }
  void pixels(const platform::PixelBuffer&, const Rect&, const Rect&, const Rect&, double) override {}

  bool shows(const std::string& fragment) const {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(fragment) != std::string::npos; });
  }
  std::string all() const {
    std::string s;
    for (const auto& t : texts) s += t + "|";
    return s;
  }
};

Setup::State permissionsState(std::function<void(Setup::State&)> change) {
  Setup::State s;
  change(s);
  return s;
}

std::vector<std::string> titles(const std::vector<Button>& buttons) {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b.title);
  return out;
}

// What the permissions page shows for one state: each row's phase and (for the active row) its
// controls, the screen row's text and the status line.
TEST(PermissionsPage, RowsTextsAndStatusFollowTheModel) {
  using P = PermissionPhase;
  using S = PermissionsPage::Status;
  struct Case {
    const char* name;
    std::function<void(Setup::State&)> state;
    bool relaunched;
    std::array<P, 3> phases;
    std::vector<std::string> activeButtons;  // of the active row ("busy:" for a spinner text)
    std::string detail;                      // of the active row (or the one named by `detailRow`)
    int detailRow;
    bool skippedMark;
    S status;
  };
  const std::vector<Case> cases = {
      {"nothing granted",
       [](Setup::State&) {},
       false,
       {P::active, P::waiting, P::waiting},
       {"Allow"},
       "Your voice from the PulseAudio microphone, transcribed on this computer.",
       0,
       false,
       S::none},
      {"microphone refused",
       [](Setup::State& s) { s.microphone = Access::denied; },
       false,
       {P::active, P::waiting, P::waiting},
       {"Open Settings"},
       "The sound server (PulseAudio) refused the connection. Check that it runs for you; this updates by itself.",
       0,
       false,
       S::none},
      {"camera refused",
       [](Setup::State& s) {
         s.microphone = Access::granted;
         s.camera = Access::denied;
       },
       false,
       {P::done, P::active, P::waiting},
       {"Skip", "Open Settings"},
       "The camera (/dev/video) is not yours to open. Join the \u201cvideo\u201d group and log in again, or skip it.",
       1,
       false,
       S::none},
      {"no camera at all",
       [](Setup::State& s) {
         s.microphone = Access::granted;
         s.camera = Access::absent;
       },
       false,
       {P::done, P::active, P::waiting},
       {"Skip", "Look Again"},
       "No camera found (no /dev/video device). Plug one in, or skip it to record just your screen.",
       1,
       false,
       S::none},
      {"camera skipped",
       [](Setup::State& s) {
         s.microphone = Access::granted;
         s.cameraSkipped = true;
       },
       false,
       {P::done, P::done, P::active},
       {"Allow"},
       "Skipped. Recordings are screen-only until you turn it on.",
       1,
       true,
       S::none},
      {"camera granted after a skip",
       [](Setup::State& s) {
         s.microphone = Access::granted;
         s.cameraSkipped = true;
         s.camera = Access::granted;
       },
       false,
       {P::done, P::done, P::active},
       {"Allow"},
       "Your face in a bubble. Skip it to record just your screen.",
       1,
       false,
       S::none},
      {"screen registered, not visible",
       [](Setup::State& s) {
         s.microphone = s.camera = Access::granted;
         s.screen = Access::asked;
       },
       false,
       {P::done, P::done, P::active},
       {"Open Settings"},
       "Not on yet. Switch on Orvanta Recorder in Settings.",
       2,
       false,
       S::restartOffer},
      {"screen helper running",
       [](Setup::State& s) {
         s.microphone = s.camera = Access::granted;
         s.screen = Access::asked;
         s.screenInSettings = true;
       },
       false,
       {P::done, P::done, P::active},
       {"busy:In Settings"},
       "Switch on Orvanta Recorder in the list. This window comes back when it's on.",
       2,
       false,
       S::none},
      {"countdown",
       [](Setup::State& s) {
         s.microphone = s.camera = Access::granted;
         s.screen = Access::asked;
         s.restartIn = 3;
       },
       false,
       {P::done, P::done, P::active},
       {},
       "Switched on. A quick restart lets Orvanta Recorder use it.",
       2,
       false,
       S::countdown},
      {"still off after a relaunch",
       [](Setup::State& s) {
         s.microphone = s.camera = Access::granted;
         s.screen = Access::asked;
       },
       true,
       {P::done, P::done, P::active},
       {"Open Settings"},
       "Still off? In Settings remove Orvanta Recorder with \u2212, then drag it back in from the card.",
       2,
       false,
       S::restartOffer},
      {"microphone and screen granted, camera waiting",
       [](Setup::State& s) { s.microphone = s.screen = Access::granted; },
       false,
       {P::done, P::active, P::done},
       {"Skip", "Allow"},
       "Your face in a bubble. Skip it to record just your screen.",
       1,
       false,
       S::allSet},
      {"all granted",
       [](Setup::State& s) { s.microphone = s.camera = s.screen = Access::granted; },
       false,
       {P::done, P::done, P::done},
       {},
       "What you show, only while recording, read from the X display.",
       2,
       false,
       S::allSet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PermissionsPage page{permissionsState(c.state), c.relaunched};
    const auto rows = page.rows();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> shown;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rows[i].phase, c.phases[i]) << i;
      if (rows[i].phase != PermissionPhase::active) continue;
      shown = titles(rows[i].actions.buttons);
      if (rows[i].actions.busyText) shown.push_back("busy:" + *rows[i].actions.busyText);
    }
    EXPECT_EQ(shown, c.activeButtons);
    EXPECT_EQ(rows[size_t(c.detailRow)].detail, c.detail);
    EXPECT_EQ(rows[1].skipped, c.skippedMark);
    EXPECT_EQ(page.status(), c.status);
    EXPECT_EQ(std::count(c.phases.begin(), c.phases.end(), P::active), page.setup.active() ? 1 : 0);
  }
}

// Drawn: only the active row's controls can be hit; "Skipped" wins over "Allowed"; the status
// lines read as the page promises.
TEST(PermissionsPage, DrawsOnlyTheActiveRowsControlsAndTheStatusLine) {
  struct Case {
    const char* name;
    std::function<void(Setup::State&)> state;
    std::vector<Intent> hittable;
    std::vector<std::string> texts;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"nothing granted", [](Setup::State&) {}, {Intent::allowMicrophone}, {"Allow"}, {"Allowed", "All set"}},
      {"camera skipped",
       [](Setup::State& s) {
         s.microphone = Access::granted;
         s.cameraSkipped = true;
       },
       {Intent::requestScreen},
       {"Allowed", "Skipped"},
       {"All set"}},
      {"countdown",
       [](Setup::State& s) {
         s.microphone = s.camera = Access::granted;
         s.screen = Access::asked;
         s.restartIn = 2;
       },
       {Intent::cancelRestart, Intent::relaunch},
       {"Orvanta Recorder will restart to finish\u2026 2", "Not Now", "Restart Now"},
       {"Already switched it on?"}},
      {"restart offer",
       [](Setup::State& s) {
         s.microphone = s.camera = Access::granted;
         s.screen = Access::asked;
       },
       {Intent::requestScreen, Intent::relaunch},
       {"Already switched it on?", "Restart Orvanta Recorder"},
       {"Restart Now"}},
      {"all set",
       [](Setup::State& s) { s.microphone = s.camera = s.screen = Access::granted; },
       {},
       {"All set. Recording works now.", "Allowed"},
       {"Open Settings", "Skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCanvas canvas;
    Hits hits;
    DrawContext ctx{canvas, &hits};
    PermissionsPage{permissionsState(c.state), false}.draw(ctx, 40, 508, 540);
    std::vector<Intent> got;
    for (const auto& [area, intent] : hits.targets) got.push_back(intent);
    EXPECT_EQ(got, c.hittable);
    for (const auto& t : c.texts) EXPECT_TRUE(canvas.shows(t)) << t << " in " << canvas.all();
    for (const auto& t : c.absent) EXPECT_FALSE(canvas.shows(t)) << t;
  }
}

// The footer per step: Back everywhere but the first page, the step's actions, and the keys.
TEST(SetupFrame, FooterButtonsAndKeysPerStep) {
  struct Case {
    Step step;
    bool ready;
    std::vector<std::string> buttons;
    std::optional<Intent> returnKey, leftKey;
  };
  const std::vector<Case> cases = {
      {Step::permissions, false, {"Skip for Now"}, std::nullopt, std::nullopt},
      {Step::permissions, true, {"Continue"}, Intent::forward, std::nullopt},
      {Step::models, false, {"Back", "Continue"}, Intent::forward, Intent::back},
      {Step::claude, false, {"Back", "Continue"}, Intent::forward, Intent::back},
      {Step::firstTake, true, {"Back", "Not Now", "Try a Test Recording"}, Intent::tryTestTake, Intent::back},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Setup::text(c.step) + (c.ready ? " ready" : ""));
    const auto buttons = SetupView::footerButtons(c.step, c.ready);
    EXPECT_EQ(titles(buttons), c.buttons);
    EXPECT_EQ(SetupView::keyIntent(Key::Return, c.step, c.ready), c.returnKey);
    EXPECT_EQ(SetupView::keyIntent(Key::KeypadEnter, c.step, c.ready), c.returnKey);
    EXPECT_EQ(SetupView::keyIntent(Key::LeftArrow, c.step, c.ready), c.leftKey);
    EXPECT_EQ(SetupView::keyIntent(Key::Escape, c.step, c.ready), std::nullopt);
    // Four dots, the current step's wide.
    const auto dots = SetupView::dots(c.step);
    ASSERT_EQ(dots.size(), 4u);
    const auto flow = Setup::flow();
    for (size_t i = 0; i < dots.size(); ++i) EXPECT_EQ(dots[i].width, flow[i] == c.step ? 18 : 6);
  }
  EXPECT_TRUE(SetupView::footerButtons(Step::firstTake, false).back().recordDot);
}

// Clicks reach the intent of the control under both the press and the release; keys the
// footer's; a release elsewhere or a press on nothing sends nothing.
TEST(SetupFrame, ClicksAndKeysBecomeIntents) {
  std::vector<Intent> sent;
  SetupView view([&](Intent i) { sent.push_back(i); });
  SetupScene scene;
  scene.setup.step = Step::models;
  scene.speech = Stage::failed("offline");
  scene.aligner = StoreState::ready();
  view.show(scene);
  RecordingCanvas canvas;
  view.drawAt(canvas, std::chrono::system_clock::now(), 0);

  auto centre = [&](Intent i) {
    const auto r = view.hits().find(i);
    EXPECT_TRUE(r) << int(i);
    return r ? Point{r->x + r->width / 2, r->y + r->height / 2} : Point{};
  };
  for (Intent i : {Intent::retrySpeech, Intent::back, Intent::forward}) {
    EXPECT_TRUE(view.mouseDown(centre(i)));
    view.mouseUp(centre(i));
  }
  EXPECT_EQ(sent, (std::vector<Intent>{Intent::retrySpeech, Intent::back, Intent::forward}));
  EXPECT_FALSE(view.hits().find(Intent::retryAligner)) << "a ready aligner offers no retry";

  sent.clear();
  EXPECT_TRUE(view.mouseDown(centre(Intent::forward)));
  view.mouseUp(centre(Intent::back));      // released over another control
  EXPECT_FALSE(view.mouseDown({5, 300}));  // the background moves the window
  view.mouseUp({5, 300});
  EXPECT_TRUE(sent.empty());

  view.keyDown(Key::Return);
  view.keyDown(Key::LeftArrow);
  EXPECT_EQ(sent, (std::vector<Intent>{Intent::forward, Intent::back}));

  sent.clear();
  scene.setup.step = Step::permissions;
  view.show(scene);
  view.keyDown(Key::LeftArrow);
  view.keyDown(Key::Return);  // only "Continue" answers Return; here it is "Skip for Now"
  EXPECT_TRUE(sent.empty());
}

// A page change slides the new page in from the side of the step it came from while the old
// one fades out; the leaving page's controls no longer answer.
TEST(SetupFrame, PageChangesSlideAndOnlyTheNewPageAnswers) {
  double clock = 100;
  SetupView view({}, [&] { return clock; });
  SetupScene scene;
  scene.speech = Stage::ready();
  scene.aligner = StoreState::ready();
  view.show(scene);
  EXPECT_TRUE(view.forward());
  EXPECT_FALSE(view.animating());
  scene.setup.step = Step::models;
  view.show(scene);
  EXPECT_TRUE(view.forward());
  EXPECT_TRUE(view.animating());
  const auto now = std::chrono::system_clock::now();
  {
    RecordingCanvas canvas;
    view.drawAt(canvas, now, clock + 0.1);
    EXPECT_TRUE(canvas.shows("Welcome to Orvanta Recorder"));           // leaving
    EXPECT_TRUE(canvas.shows("Transcription stays on this computer"));  // coming
    EXPECT_FALSE(view.hits().find(Intent::allowMicrophone));
    EXPECT_TRUE(view.hits().find(Intent::back));
  }
  {
    RecordingCanvas canvas;
    view.drawAt(canvas, now, clock + 1);
    EXPECT_FALSE(canvas.shows("Welcome to Orvanta Recorder"));
    EXPECT_FALSE(view.animating()) << "the page and its ready labels have come in";
  }
  scene.setup.step = Step::permissions;
  view.show(scene);
  EXPECT_FALSE(view.forward());
}

// The models page: status texts, percentages, trailing controls and the footnote per stage.
TEST(ModelsPage, RowsFollowTheSpeechModelAndTheStore) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    Stage speech;
    StoreState aligner;
    std::vector<std::string> texts;
    std::vector<std::string> absent;
    std::vector<Intent> hittable;
  };
  const std::vector<Case> cases = {
      {"checking", Stage::checking(), StoreState::unknown(), {"Checking\u2026", "You can keep going"}, {"Ready"}, {}},
      {"downloading 120 MB",
       Stage::downloading(120'000'000),
       StoreState::downloading(0, 0),
       {"Downloading \u00b7 120 of 483 MB", "25%", "Downloading \u00b7 0 of 0 MB"},
       {"0%"},
       {}},
      {"downloaded past the size",
       Stage::downloading(500'000'000),
       StoreState::verifying(),
       {"99%", "Verifying\u2026", "100%"},
       {},
       {}},
      {"preparing",
       Stage::preparing(now - 40s),
       StoreState::missing(1'500'000),
       {"Preparing for this processor \u00b7 about 40 s the first time", "Waiting to download \u00b7 2 MB"},
       {"%"},
       {}},
      {"failed",
       Stage::failed("The model could not be loaded"),
       StoreState::failed("Checksum mismatch"),
       {"The model could not be loaded", "Checksum mismatch", "Retry",
        "takes record without a transcript until the model is ready"},
       {"this finishes in the background"},
       {Intent::retrySpeech, Intent::retryAligner}},
      // A long reason is shown whole, its last words too.
      {"failed at length",
       Stage::failed("Download failed: https://models.example/parakeet/encoder.onnx (Could not resolve host: "
                     "models.example); the next try starts when you press Retry or restart the recorder"),
       StoreState::unavailable(),
       {"recorder"},
       {"this finishes in the background"},
       {Intent::retrySpeech}},
      {"ready",
       Stage::ready(),
       StoreState::unavailable(),
       {"Ready", "Not published yet \u2014 cuts use transcript timing"},
       {"You can keep going", "Retry"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCanvas canvas;
    Hits hits;
    DrawContext ctx{canvas, &hits, now};
    ModelsPage{c.speech, c.aligner}.draw(ctx, 40, 508, 540);
    for (const auto& t : c.texts) EXPECT_TRUE(canvas.shows(t)) << t << " in " << canvas.all();
    for (const auto& t : c.absent) EXPECT_FALSE(canvas.shows(t)) << t << " in " << canvas.all();
    std::vector<Intent> got;
    for (const auto& [area, intent] : hits.targets) got.push_back(intent);
    EXPECT_EQ(got, c.hittable);
  }
}

// The progress line: at least a 4 pt sliver, never past the track; no fraction: a shimmer
// that sweeps from beyond the left end to beyond the right one.
TEST(SetupKit, ProgressLineFillAndShimmer) {
  struct Case {
    std::optional<double> fraction;
    double fillWidth;
  };
  for (const auto& c : std::vector<Case>{{0.0, 4}, {-1.0, 4}, {0.5, 100}, {1.0, 200}, {3.0, 200}}) {
    RecordingCanvas canvas;
    DrawContext ctx{canvas};
    ProgressLine{"label", c.fraction}.draw(ctx, 10, 100, 200);
    ASSERT_EQ(canvas.rounded.size(), 2u);  // the track, then the fill
    EXPECT_EQ(canvas.rounded[0].first.width, 200);
    EXPECT_DOUBLE_EQ(canvas.rounded[1].first.width, c.fillWidth) << *c.fraction;
    EXPECT_DOUBLE_EQ(canvas.rounded[1].first.x, 10);
  }
  EXPECT_DOUBLE_EQ(shimmerPhase(0), -0.3);
  EXPECT_NEAR(shimmerPhase(1.0999), 1.0, 1e-3);
  EXPECT_NEAR(shimmerPhase(1.1), -0.3, 1e-9);  // each sweep starts again from the left
  for (double t = 0; t < 3; t += 0.05) {
    RecordingCanvas canvas;
    DrawContext ctx{canvas, nullptr, {}, t};
    ProgressLine{"", std::nullopt}.draw(ctx, 10, 100, 200);
    for (size_t i = 1; i < canvas.rounded.size(); ++i) {
      EXPECT_GE(canvas.rounded[i].first.x, 10);
      EXPECT_LE(canvas.rounded[i].first.maxX(), 210 + 1e-9);
    }
  }
}

// Elements come in over their first moments and come in again after they were gone a frame.
TEST(SetupKit, AppearancesComeInAndAreForgottenWhenGone) {
  Appearances a;
  a.beginFrame(10);
  EXPECT_EQ(a.progress("allowed", 0.4), 0);
  a.endFrame();
  EXPECT_TRUE(a.settling());
  a.beginFrame(10.2);
  EXPECT_NEAR(a.progress("allowed", 0.4), 0.75, 1e-9);  // eased out
  a.endFrame();
  a.beginFrame(10.5);
  EXPECT_EQ(a.progress("allowed", 0.4), 1);
  a.endFrame();
  EXPECT_FALSE(a.settling());
  a.beginFrame(11);  // not drawn in this frame
  a.endFrame();
  a.beginFrame(12);
  EXPECT_EQ(a.progress("allowed", 0.4), 0);
  a.endFrame();

  // A followed value starts where it is and eases to each new target from where it was shown.
  a.beginFrame(20);
  EXPECT_EQ(a.follow("fill", 0.2, 0.4), 0.2);
  a.endFrame();
  EXPECT_FALSE(a.settling());
  a.beginFrame(20.1);
  EXPECT_EQ(a.follow("fill", 0.6, 0.4), 0.2);  // the target moved just now
  a.endFrame();
  a.beginFrame(20.3);
  EXPECT_NEAR(a.follow("fill", 0.6, 0.4), 0.2 + 0.4 * 0.75, 1e-9);
  a.endFrame();
  EXPECT_TRUE(a.settling());
  a.beginFrame(20.6);
  EXPECT_EQ(a.follow("fill", 0.6, 0.4), 0.6);
  a.endFrame();
}

// With the control port held by another program there is no command to copy: the page says why.
TEST(AssistantPages, AControlPortTakenByAnotherProgramOffersNoCommand) {
  for (const bool hasClaudeCode : {true, false}) {
    SCOPED_TRACE(hasClaudeCode);
    ClaudePage page{hasClaudeCode, false, "orvanta.video/mcp", 7821};
    RecordingCanvas canvas;
    Hits hits;
    DrawContext ctx{canvas, &hits};
    page.draw(ctx, 40, 508, 540);
    EXPECT_FALSE(hits.find(Intent::copyCommand));
    EXPECT_FALSE(canvas.shows("Copy Command") || canvas.shows("Copied") || canvas.shows("copy the command"));
    EXPECT_TRUE(canvas.shows("Claude Code can't connect now"));
    EXPECT_TRUE(canvas.shows("7821")) << canvas.all();
    EXPECT_EQ(bool(hits.find(Intent::getClaudeCode)), !hasClaudeCode);
  }
}

// The assistant and first-take pages' rows and texts.
TEST(AssistantPages, RowsAndTextsFollowTheirInputs) {
  {
    ClaudePage found{true, false, "orvanta.video/mcp"};
    EXPECT_EQ(found.rows().size(), 1u);
    EXPECT_EQ(found.copyButton().title, "Copy Command");
    ClaudePage missing{false, true, "orvanta.video/mcp"};
    ASSERT_EQ(missing.rows().size(), 2u);
    EXPECT_EQ(missing.rows()[1].trailing.title, "Get Claude Code");
    EXPECT_EQ(missing.copyButton().title, "Copied");
    EXPECT_EQ(ClaudePage::shortAddress("https://orvanta.video/mcp"), "orvanta.video/mcp");
    RecordingCanvas canvas;
    Hits hits;
    DrawContext ctx{canvas, &hits};
    missing.draw(ctx, 40, 508, 540);
    EXPECT_TRUE(hits.find(Intent::copyCommand) && hits.find(Intent::getClaudeCode) && hits.find(Intent::openGuide));
    EXPECT_TRUE(canvas.shows("orvanta.video/mcp"));
  }
  struct Case {
    const char* name;
    std::optional<ReelhouseAccount> account;
    std::string stopTitle;
    std::string accountText;
  };
  const std::vector<Case> cases = {
      {"signed out", std::nullopt, "Stop, and it opens in the editor",
       "Not signed in, so recordings stay on this computer."},
      {"signed in", ReelhouseAccount{"https://e", "t", "ada@example.com", std::nullopt}, "Stop, and the link is copied",
       "Signed in as ada@example.com"},
      {"no email", ReelhouseAccount{"https://e", "t", std::nullopt, std::nullopt}, "Stop, and the link is copied",
       "Signed in as your account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FirstTakePage page{c.account, true, true};
    EXPECT_EQ(page.stopRow().title, c.stopTitle);
    EXPECT_EQ(page.accountText(), c.accountText);
    const auto keys = page.keys();
    ASSERT_EQ(keys.size(), 3u);
    // The caps spell the key the recorder grabs: Alt, Shift, N.
    EXPECT_EQ(keys[0].symbol, "Alt");
    EXPECT_EQ(keys[1].symbol, "Shift");
    EXPECT_EQ(keys[2].symbol, "N");
    for (const auto& key : keys) EXPECT_EQ(key.name, std::nullopt);
  }
}

// The first-take page promises only what this computer does: the editor when one handles
// "orvanta://" links, the transcript when the speech model is ready.
TEST(FirstTakePage, SaysWhatHappensHere) {
  struct Case {
    const char* name;
    bool editor, transcribes;
    std::string stopTitle;
    std::vector<std::string> texts, absent;
  };
  const std::vector<Case> cases = {
      {"editor and model",
       true,
       true,
       "Stop, and it opens in the editor",
       {"transcript and all", "ready about a second after you stop"},
       {"recordings folder"}},
      {"neither",
       false,
       false,
       "Stop, and it's saved",
       {"recordings folder", "once the speech model is ready"},
       {"opens in the editor", "transcript and all", "about a second after you stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FirstTakePage page{std::nullopt, c.editor, c.transcribes};
    EXPECT_EQ(page.stopRow().title, c.stopTitle);
    const std::string said = page.stopRow().title + "|" + page.stopRow().detail + "|" + page.editRow().detail;
    for (const auto& t : c.texts) EXPECT_NE(said.find(t), std::string::npos) << t << " in " << said;
    for (const auto& t : c.absent) EXPECT_EQ(said.find(t), std::string::npos) << t << " in " << said;
  }
  const FirstTakePage signedIn{ReelhouseAccount{"https://e", "t", "ada@example.com", std::nullopt}, false, false};
  EXPECT_EQ(signedIn.stopRow().detail.find("editor"), std::string::npos);
}

// The drag card: the close button calls onClose; the drag row is the drag source's and calls
// nothing here; the badge bobs between 1 pt down and 3 pt up.
TEST(DragCard, CloseButtonAndDragRow) {
  DragCardView card;
  int closed = 0;
  card.onClose = [&] { ++closed; };
  RecordingCanvas canvas;
  card.drawAt(canvas, 0);
  const Rect close = card.closeButton(), row = card.dragRow();
  EXPECT_EQ(close.width, 20);
  EXPECT_EQ(close.height, 20);
  EXPECT_EQ(card.hit({row.x + 5, row.y + 5}), DragCardView::Control::dragRow);
  card.mouseDown({row.x + row.width / 2, row.y + row.height / 2});
  card.mouseDown({3, 3});
  EXPECT_EQ(closed, 0);
  card.mouseDown({close.x + 10, close.y + 10});
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(canvas.shows("Not in the list? Drag Orvanta Recorder in"));
  double lo = 10, hi = -10;
  for (double t = 0; t < 2.8; t += 0.01) {
    lo = std::min(lo, DragCardView::nudge(t));
    hi = std::max(hi, DragCardView::nudge(t));
  }
  EXPECT_NEAR(lo, -1, 1e-3);
  EXPECT_NEAR(hi, 3, 1e-3);
}

}  // namespace
}  // namespace recorder::onboarding
