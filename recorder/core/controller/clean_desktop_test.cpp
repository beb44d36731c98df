#include "recorder/core/controller/clean_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "recorder/core/controller/desktop_applications_fake.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

// The trace's standard-error lines written while `work` runs.
std::string tracedBy(const std::function<void()>& work) {
  testing::internal::CaptureStderr();
  work();
  return testing::internal::GetCapturedStderr();
}

class CleanDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);  // the trace file goes to a private home
    const int32_t self = static_cast<int32_t>(::getpid());
    apps_.apps = {{self, "OrvantaRecorder", false},
                  {11, "XTerm", false},
                  {12, "Firefox", true},
                  {13, "Gedit", false},
                  {14, "Code", false}};
    CleanDesktop::use(apps_);
  }
  void TearDown() override { CleanDesktop::restore(); }
  testing_support::TempDir home_{"orvanta-clean-desktop"};
  FakeDesktopApplications apps_;
};

TEST_F(CleanDesktopTest, HidesTheOthersAndShowsExactlyThoseAgain) {
  auto hid = tracedBy([] { CleanDesktop::hideOthers(13); });
  EXPECT_NE(hid.find("[recorder] clean desktop: hid 2 apps\n"), std::string::npos) << hid;
  // Neither the recorder, the kept one nor the already hidden one is touched.
  EXPECT_EQ(apps_.calls, (std::vector<std::string>{"hide 11", "hide 14"}));
  EXPECT_EQ(CleanDesktop::hidden(), (std::vector<int32_t>{11, 14}));

  // A second call before the restore (the warm-up's, then the roll's) adds only what is visible
  // now and counts the whole list.
  apps_.apps.push_back({15, "Gimp", false});
  auto again = tracedBy([] { CleanDesktop::hideOthers(13); });
  EXPECT_NE(again.find("clean desktop: hid 3 apps"), std::string::npos) << again;

  apps_.calls.clear();
  auto shown = tracedBy([] { CleanDesktop::restore(); });
  EXPECT_NE(shown.find("clean desktop: showing 3 apps again"), std::string::npos) << shown;
  EXPECT_EQ(apps_.calls, (std::vector<std::string>{"unhide 11", "unhide 14", "unhide 15"}));
  EXPECT_TRUE(CleanDesktop::hidden().empty());
  EXPECT_TRUE(apps_.apps[2].isHidden);  // hidden before the take, still hidden
}

TEST_F(CleanDesktopTest, NothingToHideWritesNothing) {
  for (auto& a : apps_.apps) a.isHidden = a.processIdentifier != 11;
  auto traced = tracedBy([] {
    CleanDesktop::hideOthers(11);
    CleanDesktop::restore();
  });
  EXPECT_EQ(traced.find("clean desktop"), std::string::npos) << traced;
  EXPECT_TRUE(apps_.calls.empty());
}

TEST_F(CleanDesktopTest, AnApplicationThatRefusesIsNotRemembered) {
  apps_.refusing = {11};
  auto traced = tracedBy([] { CleanDesktop::hideOthers(std::nullopt); });
  EXPECT_NE(traced.find("clean desktop: hid 2 apps"), std::string::npos) << traced;
  EXPECT_EQ(CleanDesktop::hidden(), (std::vector<int32_t>{13, 14}));
}

}  // namespace
}  // namespace recorder
