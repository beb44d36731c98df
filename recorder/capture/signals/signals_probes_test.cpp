// The accessibility probes on fake element trees: labels, static texts, the control under a
// point and the browser address; and the text-recognition region and line selection.
#include <gtest/gtest.h>

#include "recorder/capture/signals/ax.h"
#include "recorder/capture/signals/signals_test_support.h"

namespace recorder {
namespace {

using testing::FakeRef;
using testing::node;
using testing::staticText;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(AXLabelTest, FollowsTheCandidateOrderAndNeverReadsTypedText) {
  struct Row {
    const char* label;
    std::function<FakeRef()> make;
    std::string role;
    std::optional<std::string> expected;
    bool valueMustStayUnread;
  };
  const Row rows[] = {
      {"text field with a typed value only", [] { return node("AXTextField")->set("AXValue", "typed secret"); },
       "AXTextField", std::nullopt, true},
      {"button with an empty title and a description",
       [] { return node("AXButton", "")->set("AXDescription", "Save"); }, "AXButton", "Save", false},
      {"title wins over description", [] { return node("AXButton", " Open ")->set("AXDescription", "Save"); },
       "AXButton", "Open", false},
      {"secure field: placeholder, never the value",
       [] {
         return node("AXTextField")
             ->set("AXSubrole", "AXSecureTextField")
             ->set("AXValue", "hunter2")
             ->set("AXPlaceholderValue", "Password");
       },
       "AXTextField", "Password", true},
      {"secure field: its title element's value",
       [] {
         return node("AXTextField")
             ->set("AXSubrole", "AXSecureTextField")
             ->set("AXValue", "1234")
             ->set("AXTitleUIElement", platform::AccessibilityElementRef(staticText("PIN")));
       },
       "AXTextField", "PIN", true},
      {"search field: help is not a candidate", [] { return node("AXSearchField")->set("AXHelp", "Find files"); },
       "AXSearchField", std::nullopt, true},
      {"slider: its value", [] { return node("AXSlider")->set("AXValue", "42%"); }, "AXSlider", "42%", false},
      {"menu item: its help", [] { return node("AXMenuItem")->set("AXHelp", "Quit the app"); }, "AXMenuItem",
       "Quit the app", false},
      {"button: first static text among the first four children",
       [] {
         return node("AXButton")->children({node("AXImage"), staticText("  \n"), staticText(" OK \n")});
       },
       "AXButton", "OK", false},
      {"button: a static text as fifth child is not looked at",
       [] {
         return node("AXButton")
             ->children({node("AXImage"), node("AXImage"), node("AXImage"), node("AXImage"), staticText("Late")});
       },
       "AXButton", std::nullopt, false},
      {"cut to 120 characters, counting a letter with its accent as one",
       [] { return node("AXButton", repeat("e\u0301", 130)); }, "AXButton", repeat("e\u0301", 120), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    FakeRef element = row.make();
    EXPECT_EQ(AX::label(element, row.role), row.expected);
    if (row.valueMustStayUnread) {
      EXPECT_FALSE(element->wasRead("AXValue"));
    }
  }
}

TEST(AXStaticTextTest, JoinsTextsInTreeOrderWithinItsBounds) {
  auto deep = node("AXGroup");
  auto leaf = deep;
  for (int depth = 1; depth <= 7; ++depth) {
    auto next = node("AXGroup");
    leaf->children({next});
    leaf = next;
  }
  leaf->children({staticText("too deep")});  // at depth 8

  struct Row {
    const char* label;
    FakeRef root;
    size_t limit;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"two static texts in tree order",
       node("AXSheet")->children({node("AXGroup")->children({staticText(" Delete file? ")}), node("AXButton", "OK"),
                                  staticText("This cannot be undone.")}),
       300, "Delete file? This cannot be undone."},
      {"text inside a text field is not read",
       node("AXWindow")->children({node("AXTextField")->children({staticText("typed")})}), 300, std::nullopt},
      {"cut to the limit", node("AXWindow")->children({staticText("abcdef"), staticText("ghijkl")}), 8, "abcdef g"},
      {"stops once the budget is used", node("AXWindow")->children({staticText("abcdefgh"), staticText("second")}), 8,
       "abcdefgh"},
      {"nothing deeper than six levels", deep, 300, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(AX::staticText(row.root, row.limit), row.expected);
  }

  // At most 150 elements are visited: a text after 200 empty groups is never reached.
  std::vector<FakeRef> many;
  for (int i = 0; i < 200; ++i) many.push_back(node("AXGroup"));
  many.push_back(staticText("far"));
  EXPECT_EQ(AX::staticText(node("AXWindow")->children(many), 300), std::nullopt);
}

TEST(ElementAtPointTest, ClimbsToAnActionableAncestor) {
  struct Row {
    const char* label;
    std::function<FakeRef()> hit;  // the hit element, its ancestors attached
    std::optional<SignalsRecorder::ElementInfo> expected;
  };
  std::vector<FakeRef> ancestors;  // children see their parent weakly: keep the parents alive
  auto under = [&](FakeRef parent, FakeRef child) {
    parent->children({child});
    ancestors.push_back(parent);
    return child;
  };
  const Row rows[] = {
      {"text inside a labelled button", [&] { return under(node("AXButton", "Save"), staticText("Save it")); },
       SignalsRecorder::ElementInfo{"AXButton", "Save"}},
      {"text inside an unlabelled button", [&] { return under(node("AXButton"), staticText("Go")); },
       SignalsRecorder::ElementInfo{"AXButton", "Go"}},
      {"actionable three parents up",
       [&] { return under(under(under(node("AXLink", "Docs"), node("AXGroup")), node("AXGroup")), node("AXImage")); },
       SignalsRecorder::ElementInfo{"AXLink", "Docs"}},
      {"actionable four parents up is too far",
       [&] {
         return under(under(under(under(node("AXLink", "Docs"), node("AXGroup")), node("AXGroup")), node("AXGroup")),
                      node("AXImage", "logo"));
       },
       SignalsRecorder::ElementInfo{"AXImage", "logo"}},
      {"a parent without a role ends the climb",
       [&] { return under(under(node("AXButton", "Up"), std::make_shared<testing::FakeElement>()), staticText("x")); },
       SignalsRecorder::ElementInfo{"AXStaticText", "x"}},
      {"nothing hit", [] { return nullptr; }, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    testing::FakeAccessibility accessibility;
    FakeRef hit = row.hit();
    accessibility.hit = hit;
    EXPECT_EQ(SignalsRecorder::element({10, 20}, accessibility), row.expected);
    if (hit) {
      EXPECT_EQ(hit->timeout(), 0.25);
    }
  }
}

class BrowserURLTest : public testing::SignalsFixture {};

TEST_F(BrowserURLTest, FindsTheAddressByDocumentWebAreaOrAddressField) {
  auto field = [](const std::string& description, const std::string& value, bool focused = false) {
    return node("AXTextField")->set("AXDescription", description)->set("AXValue", value)->set("AXFocused", focused);
  };
  using Address = SignalsRecorder::BrowserAddress;
  struct Row {
    const char* label;
    FakeRef window;
    std::optional<Address> expected;
  };
  const Row rows[] = {
      {"document wins over a web area",
       node("AXWindow", "Docs")
           ->set("AXDocument", "https://docs.example/a?b=1")
           ->children({node("AXWebArea", "Other")->set("AXURL", "https://other.example/")}),
       Address{"https://docs.example/a?b=1", "Docs"}},
      {"web area with its title",
       node("AXWindow", "Window")
           ->children({node("AXGroup")->children({node("AXWebArea", "Page")->set("AXURL", "https://example.com/x")})}),
       Address{"https://example.com/x", "Page"}},
      {"web area titled by its description",
       node("AXWindow", "Window")
           ->children({node("AXWebArea")->set("AXURL", "https://e.com/")->set("AXDescription", "Described")}),
       Address{"https://e.com/", "Described"}},
      {"web area titled by the window",
       node("AXWindow", "Window")->children({node("AXWebArea")->set("AXURL", "https://e.com/")}),
       Address{"https://e.com/", "Window"}},
      {"address field without a scheme",
       node("AXWindow", "Shop")->children({field("Address and search bar", "shop.example/cart?id=2")}),
       Address{"https://shop.example/cart?id=2", "Shop"}},
      {"address field with a scheme, matched by title ignoring case",
       node("AXWindow", "W")
           ->children({node("AXTextField", "Search or Enter Address")->set("AXValue", "http://local.test/")}),
       Address{"http://local.test/", "W"}},
      {"a search being typed", node("AXWindow", "W")->children({field("Address", "cute cats")}), std::nullopt},
      {"an address being edited", node("AXWindow", "W")->children({field("Address", "example.com", true)}),
       std::nullopt},
      {"a web area without an address hides its subtree",
       node("AXWindow", "W")
           ->children({node("AXWebArea")->children({node("AXWebArea")->set("AXURL", "https://inner.example/")})}),
       std::nullopt},
      {"no address anywhere", node("AXWindow", "W")->children({node("AXButton", "Back")}), std::nullopt},
  };
  auto& recorder = make();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    onAX([&] { EXPECT_EQ(recorder.browserURL(row.window), row.expected); });
  }
}

TEST_F(BrowserURLTest, ReadsTheCachedWebAreaOfTheSameWindow) {
  auto& recorder = make();
  auto area = node("AXWebArea", "Page")->set("AXURL", "https://one.example/");
  auto window = node("AXWindow", "W")->children({node("AXGroup")->children({area})});
  onAX([&] { EXPECT_EQ(recorder.browserURL(window)->url, "https://one.example/"); });

  // The tree is gone but the cached area of this window still answers, with its new address.
  window->children({});
  area->set("AXURL", "https://two.example/");
  onAX([&] { EXPECT_EQ(recorder.browserURL(window)->url, "https://two.example/"); });

  // Another window drops the cache and searches its own tree.
  auto other = node("AXWindow", "Other")->children({node("AXWebArea")->set("AXURL", "https://three.example/")});
  onAX([&] { EXPECT_EQ(recorder.browserURL(other)->url, "https://three.example/"); });
  onAX([&] { EXPECT_EQ(recorder.browserURL(window), std::nullopt); });
}

TEST(RecognitionRegionTest, IsCentredOnThePointAndStaysInTheFrame) {
  struct Row {
    const char* label;
    platform::Size size;
    platform::Point point;
    platform::Rect expected;
  };
  const Row rows[] = {
      {"1920 wide: 30 %", {1920, 1080}, {960, 540}, {672, 444, 576, 192}},
      {"1000 wide: at least 480", {1000, 800}, {500, 400}, {260, 320, 480, 160}},
      {"400 wide: the whole width", {400, 300}, {200, 150}, {0, 150 - 200.0 / 3, 400, 400.0 / 3}},
      {"near the right edge", {1920, 1080}, {1910, 540}, {1344, 444, 576, 192}},
      {"near the top-left corner", {1920, 1080}, {5, 5}, {0, 0, 576, 192}},
      {"a frame lower than the region", {1000, 100}, {500, 50}, {260, 0, 480, 100}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto region = SignalsRecorder::recognitionRegion(row.size, row.point);
    EXPECT_DOUBLE_EQ(region.x, row.expected.x);
    EXPECT_DOUBLE_EQ(region.y, row.expected.y);
    EXPECT_DOUBLE_EQ(region.width, row.expected.width);
    EXPECT_DOUBLE_EQ(region.height, row.expected.height);
  }
}

TEST(RecognizeTest, KeepsTheSixNearestLinesTopToBottom) {
  // A 1000 × 800 frame, the point (500, 400): the region is (260, 320, 480, 160), so the point
  // sits at (240, 80) in it. Ten one-line boxes 10 px high stacked from y = 0 to 150, each 100 px
  // wide at x = 190..290 (the point's x is inside every one).
  testing::FakeRecognizer recognizer;
  for (int i = 0; i < 10; ++i) {
    double top = 15.0 * i;
    recognizer.lines.push_back({"line " + std::to_string(i), {190.0 / 480, top / 160, 100.0 / 480, 10.0 / 160}});
  }
  recognizer.lines.push_back({"   ", {0, 75.0 / 160, 1, 10.0 / 160}});  // spaces only: skipped
  recognizer.lines[6].text = "  leading";                               // kept as is
  auto image = platform::PixelBuffer::make(platform::PixelFormat::BGRA, 1000, 800);
  auto result = SignalsRecorder::recognize(*image, {1000, 800}, {500, 400}, recognizer);
  ASSERT_TRUE(result);
  // Distances from y = 80: line 5 (75..85) 0, line 4 (60..70) 10, line 6 (90..100) 10,
  // line 3 (45..55) 25, line 7 (105..115) 25, line 2 (30..40) 40, line 8 (120..130) 40 (dropped).
  EXPECT_EQ(result->text, "line 2\nline 3\nline 4\nline 5\n  leading\nline 7");
  ASSERT_EQ(result->box.size(), 4u);
  EXPECT_DOUBLE_EQ(result->box[0], (260.0 + 190) / 1000);
  EXPECT_DOUBLE_EQ(result->box[1], (320.0 + 30) / 800);
  EXPECT_DOUBLE_EQ(result->box[2], 100.0 / 1000);
  EXPECT_DOUBLE_EQ(result->box[3], (115.0 - 30) / 800);
  ASSERT_EQ(recognizer.regions.size(), 1u);
  EXPECT_EQ(recognizer.regions[0], (platform::Rect{260, 320, 480, 160}));

  recognizer.lines = {{std::string(500, 'x'), {0, 0, 1, 0.5}}};
  EXPECT_EQ(SignalsRecorder::recognize(*image, {1000, 800}, {500, 400}, recognizer)->text, std::string(400, 'x'));
  recognizer.lines = {{" \t ", {0, 0, 1, 1}}};
  EXPECT_FALSE(SignalsRecorder::recognize(*image, {1000, 800}, {500, 400}, recognizer));
}

}  // namespace
}  // namespace recorder
