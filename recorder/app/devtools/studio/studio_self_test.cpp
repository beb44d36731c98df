#include "recorder/app/devtools/studio/studio_self_test.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/core/data/json.h"
#include "platform/core/concurrency/main_loop.h"

namespace recorder {

namespace fs = std::filesystem;
using platform::Json;

StudioSelfTest::StudioSelfTest(fs::path outFolder, std::FILE* output)
    : out_(std::move(outFolder)), output_(output), report_(std::make_unique<Json>(Json::object())) {}

StudioSelfTest::~StudioSelfTest() = default;

Json& StudioSelfTest::report() { return *report_; }

void StudioSelfTest::check(bool ok, const std::string& what) {
  std::fprintf(output_, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(output_);
  if (!ok) failures_.push_back(what);
}

void StudioSelfTest::skip(const std::string& what, const std::string& why) {
  std::fprintf(output_, "skip %s: %s\n", what.c_str(), why.c_str());
  std::fflush(output_);
  (*report_)["skipped"].push_back(what + ": " + why);
}

int StudioSelfTest::finish() {
  (*report_)["failures"] = failures_;
  (*report_)["passed"] = failures_.empty();
  try {
    const std::string text = platform::encodePretty(*report_);
    std::ofstream file(out_ / "report.json", std::ios::binary | std::ios::trunc);
    file << text;
  } catch (const std::exception&) {
    // A report that cannot be written leaves the verdict and the status as they are.
  }
  if (failures_.empty()) {
    std::fprintf(output_, "studio self-test passed\n");
  } else {
    std::string joined;
    for (const auto& f : failures_) joined += (joined.empty() ? "" : "; ") + f;
    std::fprintf(output_, "studio self-test FAILED: %s\n", joined.c_str());
  }
  std::fflush(output_);
  return failures_.empty() ? 0 : 1;
}

bool StudioSelfTest::wait(platform::MainLoop& loop, double seconds, const std::function<bool()>& condition) {
  const auto deadline =
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
  while (std::chrono::system_clock::now() < deadline) {
    if (condition()) return true;
    sleep(loop, 0.05);
  }
  return condition();
}

void StudioSelfTest::sleep(platform::MainLoop& loop, double seconds) {
  loop.runUntil([] { return false; },
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  // What was posted before the pause ended runs before the script goes on (a change the
  // controller published is followed by its observers, e.g. the studio window closing itself):
  // the loop runs in order up to a mark posted now.
  bool reached = false;
  loop.async([&reached] { reached = true; });
  loop.runUntil([&reached] { return reached; }, std::chrono::minutes(1));
}

std::optional<Json> StudioSelfTest::json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  Json value = Json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

int64_t StudioSelfTest::ms(platform::WallTime since) {
  const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - since).count();
  return static_cast<int64_t>(seconds * 1000);
}

std::vector<std::string> StudioSelfTest::visibleFiles(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n.rfind('.', 0) != 0) out.push_back(n);
  return out;
}

int StudioSelfTest::countVisible(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return 0;
  return static_cast<int>(visibleFiles(names).size());
}

double StudioSelfTest::even(double x) { return std::max(std::floor(x * 0.5) * 2, 2.0); }

StudioSelfTest::Size StudioSelfTest::expectedLandscape(Size s) {
  const double ratio = 16.0 / 9.0;
  if (s.width / s.height > ratio) return {even(s.height * ratio), even(s.height)};
  return {even(s.width), even(s.width / ratio)};
}

StudioSelfTest::Size StudioSelfTest::expectedVertical(Size s) {
  const double ratio = 0.5625;
  if (s.width / s.height > ratio) return {even(s.height * ratio), even(s.height)};
  return {even(s.width), even(s.width / ratio)};
}

}  // namespace recorder
