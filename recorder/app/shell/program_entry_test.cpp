#include "recorder/app/shell/program_entry.h"

#include <gtest/gtest.h>

#include "recorder/core/controller/brand.h"

namespace {

using recorder::Brand;
using recorder::Main;
using Args = std::vector<std::string>;

TEST(Main, TestSwitchGuard) {
  struct Case {
    Args args;
    std::optional<std::string> unknown;
  };
  const Case cases[] = {
      {{"OrvantaRecorder", "--control-only", "--bench-foo"}, "--bench-foo"},
      {{"OrvantaRecorder", "--selftest-load", "--diagnose-everything"}, "--diagnose-everything"},
      {{"OrvantaRecorder", "--selftest-", "--bench-align"}, "--selftest-"},
      {{"OrvantaRecorder", "--bench-align", "--selftest-transcribe", "--rpc"}, std::nullopt},
      {{"OrvantaRecorder", "--Bench-foo"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Main::unknownTestFlag(c.args), c.unknown) << c.args.back();
}

TEST(Main, ToolModesInTheirOrder) {
  struct Case {
    Args args;
    std::optional<std::string> mode;
  };
  const Case cases[] = {
      {{"R", "--transcribe-file", "a.mov", "--out", "a.json"}, "--transcribe-file"},
      {{"R", "--transcribe-file", "a.mov"}, std::nullopt},
      {{"R", "--transcribe-file", "a.mov", "--out"}, std::nullopt},
      {{"R", "--make-filmstrip", "m.mov", "--selftest-load"}, "--make-filmstrip"},
      {{"R", "--probe-signals", "x"}, "--probe-signals"},
      {{"R", "--selftest-signals"}, "--selftest-signals"},
      {{"R", "--bench-keyframes"}, std::nullopt},
      {{"R", "--selftest-transcribe"}, std::nullopt},
      {{"R", "--selftest-transcribe", "a.wav", "--bench-align", "b.wav"}, "--selftest-transcribe"},
      {{"R", "--selftest-studio", "m.mov"}, "--selftest-studio"},
      {{"R", "--selftest-load", "--control-only"}, "--selftest-load"},
      {{"R", "--diagnose-screen"}, std::nullopt},
      {{"R", "--diagnose-screen", "out.json"}, "--diagnose-screen"},
      {{"R", "--control-only", "--rpc"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Main::toolMode(c.args), c.mode) << c.args[1];
}

TEST(Brand, LaunchSwitches) {
  struct Case {
    Args args;
    uint16_t port;
  };
  const Case cases[] = {
      {{"R"}, 43131},
      {{"R", "--port", "8080"}, 8080},
      {{"R", "--port", "+8080"}, 8080},
      {{"R", "--port", "70000"}, 43131},
      {{"R", "--port", "80a"}, 43131},
      {{"R", "--port", ""}, 43131},
      {{"R", "--port", "-0"}, 0},
      {{"R", "--port", "-1"}, 43131},
      {{"R", "--port"}, 43131},
      {{"R", "--port", "--rpc"}, 43131},
      {{"R", "--port", "65535", "--port", "1"}, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(Brand::fromArguments(c.args).port, c.port) << ::testing::PrintToString(c.args);

  EXPECT_FALSE(Brand::fromArguments({"R", "x", "--no-open-take"}).opensTakeInNext);
  EXPECT_TRUE(Brand::fromArguments({"R", "--NO-OPEN-TAKE"}).opensTakeInNext);
  EXPECT_FALSE(Brand::fromArguments({"R", "--no-setup"}).showsSetup);
  EXPECT_TRUE(Brand::fromArguments({"R"}).showsSetup);
  EXPECT_TRUE(Brand::fromArguments({"R", "--live-share"}).liveShare);
  EXPECT_EQ(Brand::fromArguments({"R", "--out", "--port"}).arg("--out"), "--port");
  EXPECT_EQ(Brand::fromArguments({"R", "--out"}).arg("--out"), std::nullopt);
}

}  // namespace
