#include "recorder/app/devtools/a0_tools.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/capture/x11/displays.h"
#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "platform/core/data/numbers.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/data/uuid.h"
#include "platform/desktop/accessibility.h"
#include "platform/media/decode/frame_grabber.h"
#include "recorder/capture/signals/ax.h"
#include "recorder/capture/signals/signal_writer.h"
#include "recorder/capture/signals/signals_recorder.h"
#include "recorder/app/devtools/self_test.h"
#include "recorder/base/foundation/host_clock.h"
#include "recorder/services/transcription/engine/speech_model.h"
#include "recorder/core/take/filmstrip.h"

namespace recorder {

namespace fs = std::filesystem;
using platform::Json;

namespace {

std::vector<std::string>& processArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// ["a", "b"]
std::string bracketed(const std::vector<std::string>& items, bool quoted) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + (quoted ? "\"" + items[i] + "\"" : items[i]);
  return out + "]";
}

// A number as read from a line: integers without a fraction.
std::string numberText(const Json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) {
    const double d = v.get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return std::to_string(static_cast<int64_t>(d));
    return platform::shortestDecimal(d);
  }
  return "?";
}

}  // namespace

void A0Tools::setArguments(std::vector<std::string> arguments) { processArguments() = std::move(arguments); }

const std::vector<std::string>& A0Tools::arguments() { return processArguments(); }

std::optional<std::string> A0Tools::value(const std::string& flag) { return value(processArguments(), flag); }

std::optional<std::string> A0Tools::value(const std::vector<std::string>& arguments, const std::string& flag) {
  for (size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i] == flag) return i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
  return std::nullopt;
}

std::string A0Tools::expandTilde(const std::string& path) {
  if (path == "~") return platform::homeDirectory().string();
  if (path.rfind("~/", 0) == 0) return (platform::homeDirectory() / path.substr(2)).string();
  return path;
}

double A0Tools::secondsOr(const std::string& value, double fallback) {
  return platform::parseSeconds(value).value_or(fallback);
}

std::optional<int> A0Tools::run(const std::string& mode, const std::vector<std::string>& arguments,
                                const std::string& bundleID) {
  setArguments(arguments);
  if (mode == "--make-filmstrip") return makeFilmstrip(*value("--make-filmstrip"));
  if (mode == "--probe-signals") return probeSignals(probeSeconds(*value("--probe-signals")));
  if (mode == "--selftest-signals") {
    auto movie = value("--selftest-signals");
    if (movie && movie->rfind("--", 0) == 0) movie.reset();
    return selftestSignals(movie);
  }
  if (mode == "--bench-keyframes") return benchKeyframes(*value("--bench-keyframes"));
  if (mode == "--selftest-load") return SelfTest::load();
  if (mode == "--selftest-transcribe") {
    platform::MainLoop loop;
    SpeechModel::shared();  // on this loop: the engine reports its stages to it
    const auto first = std::find(arguments.begin(), arguments.end(), "--selftest-transcribe");
    for (auto it = first + 1; it < arguments.end(); ++it)
      if (it->rfind("--", 0) != 0) SelfTest::transcribe(loop, *it);
    return 0;
  }
  if (mode == "--diagnose-screen") return SelfTest::diagnoseScreen(*value("--diagnose-screen"), bundleID);
  return std::nullopt;
}

int A0Tools::makeFilmstrip(const std::string& path) {
  try {
    const fs::path movie = expandTilde(path);
    const std::string base = movie.stem().string();
    const auto out = value("--out");
    const fs::path outDir = out ? fs::path(expandTilde(*out)) : movie.parent_path();
    const auto start = std::chrono::steady_clock::now();
    const auto r = Filmstrip::make(movie, base, outDir);
    const Json line{{"base", base},
                    {"out", outDir.string()},
                    {"count", r.count},
                    {"filmstripBytes", r.filmstripBytes},
                    {"posterBytes", r.posterBytes},
                    {"filmstripMs", r.filmstripMs},
                    {"posterMs", r.posterMs},
                    {"posterAtS", r.posterAtS},
                    {"totalMs", msSince(start)}};
    const std::string text = platform::encodeCompact(line, platform::InvalidUtf8::Replace);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-filmstrip failed: %s\n", e.what());
    return 1;
  }
}

int A0Tools::probeSignals(double seconds) {
  const bool trusted = platform::Accessibility::shared().isProcessTrusted();
  std::fprintf(stderr, "probe-signals: %ss, Accessibility trusted: %s\n", platform::shortestDecimal(seconds).c_str(),
               trusted ? "true" : "false");
  // X11 has no backing scale; without any display the main display id and the scale 2 stand in.
  const auto displays = platform::DisplayList::current();
  const CaptureGeometry geometry =
      displays.empty() ? CaptureGeometry(0, 2, std::nullopt, {})
                       : CaptureGeometry(displays.front().id, displays.front().scale, std::nullopt, displays);
  auto writer = std::make_shared<SignalWriter>(SignalWriter::standardOutput);
  auto signals = std::make_shared<SignalsRecorder>(writer, geometry, nullptr, SignalsRecorder::Environment::desktop());
  platform::MainLoop loop;
  loop.async([&] { signals->start(HostClock::clock().now()); });
  loop.asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), [&] {
    const int lines = signals->stopAndWait();
    std::fflush(stdout);
    std::fprintf(stderr, "probe-signals: %d signals\n", lines);
    loop.quit();
  });
  loop.run();
  return 0;
}

int A0Tools::selftestSignals(const std::optional<std::string>& movie) {
  std::vector<std::string> failures;
  auto check = [&](bool passed, const std::string& text) {
    std::printf("%s %s\n", passed ? "ok  " : "FAIL", text.c_str());
    std::fflush(stdout);
    if (!passed) failures.push_back(text);
  };
  const fs::path folder = fs::temp_directory_path() / ("orvanta-signals-" + platform::randomUuid().substr(0, 6));
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / "Take_test_signals.json";
  auto writer = std::make_shared<SignalWriter>(file);
  auto signals = std::make_shared<SignalsRecorder>(writer, CaptureGeometry(0, 2, std::nullopt, {}), nullptr,
                                                   SignalsRecorder::Environment::desktop());
  const std::string url = "https://dashboard.example.com/test/payments?a=1&b=2";

  writer->write(Signal::App{0, "com.apple.Safari", "Safari"});
  writer->write(Signal::Window{10, "Stripe Dashboard", "com.apple.Safari"});
  writer->write(Signal::Url{12, url, "Payments"});
  writer->write(Signal::Focus{20, "AXTextField", "Email", "com.apple.Safari"});
  writer->write(Signal::Click{30.04, 812.5, 401, "left", "AXButton", "Save \"draft\""});
  writer->write(Signal::Dialog{40, std::nullopt, "Are you sure?\nThis can't be undone.", "com.apple.finder"});
  writer->write(Signal::Text{30.04, "Save draft\nCancel", std::vector<double>{0.123456, 0.5, 0.1, 0.02}});
  signals->eventQueue().sync([&] {
    for (int i = 0; i < 12; ++i) signals->key(1000 + 120 * i);
    for (int i = 0; i < 5; ++i) signals->key(5000 + 200 * i);
    for (int j = 0; j < 10; ++j) signals->scroll(3000 + 16 * j, -4);
    signals->scroll(4000, 10);
    signals->flushBursts(9000, true);
  });
  const int n = writer->close();
  writer->write(Signal::App{99, "late", "dropped after close"});
  check(n == 11, "writer wrote " + std::to_string(n) + " lines (want 11); writes after close dropped");

  std::string text;
  try {
    text = platform::readFile(file);
  } catch (const std::exception&) {
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<Json> objects;
  for (const auto& l : lines)
    if (auto j = platform::parseJson(l); j && j->is_object()) objects.push_back(std::move(*j));
  check(objects.size() == lines.size() && static_cast<int>(lines.size()) == n,
        "every line parses as JSON (" + std::to_string(objects.size()) + "/" + std::to_string(lines.size()) + ")");

  const std::set<std::string> allKinds = {"app",    "window", "url",    "focus", "click",
                                          "dialog", "typing", "scroll", "text"};
  std::set<std::string> kinds;
  for (const auto& o : objects)
    if (o.contains("kind") && o["kind"].is_string()) kinds.insert(o["kind"].get<std::string>());
  check(kinds == allKinds, "all 9 Signal kinds present: " + bracketed({kinds.begin(), kinds.end()}, true));

  struct Shape {
    std::set<std::string> required, allowed;
  };
  const std::map<std::string, Shape> shapes = {
      {"app", {{"bundleId", "name"}, {"bundleId", "name"}}},
      {"window", {{"title", "bundleId"}, {"title", "bundleId"}}},
      {"url", {{"url"}, {"url", "title"}}},
      {"focus", {{"role", "bundleId"}, {"role", "label", "bundleId"}}},
      {"click", {{"x", "y", "button"}, {"x", "y", "button", "role", "label"}}},
      {"dialog", {{"bundleId"}, {"title", "text", "bundleId"}}},
      {"typing", {{"endMs", "chars"}, {"endMs", "chars"}}},
      {"scroll", {{"endMs", "dy"}, {"endMs", "dy"}}},
      {"text", {{"text"}, {"text", "box"}}},
  };
  bool shapesOk = true;
  for (const auto& o : objects) {
    if (!o.contains("kind") || !o["kind"].is_string() || !o.contains("tMs") || !o["tMs"].is_number()) {
      shapesOk = false;
      continue;
    }
    const auto shape = shapes.find(o["kind"].get<std::string>());
    bool ok = shape != shapes.end();
    if (ok) {
      for (const auto& r : shape->second.required) ok = ok && o.contains(r);
      for (const auto& [key, v] : o.items())
        if (key != "kind" && key != "tMs") ok = ok && shape->second.allowed.count(key);
    }
    if (!ok) {
      shapesOk = false;
      std::printf("  bad shape: %s\n", platform::encodeCompact(o, platform::InvalidUtf8::Replace).c_str());
    }
  }
  check(shapesOk, "every line matches the Signal union (required fields, no extra fields)");

  std::vector<const Json*> typing, scroll;
  for (const auto& o : objects) {
    if (o.value("kind", "") == "typing") typing.push_back(&o);
    if (o.value("kind", "") == "scroll") scroll.push_back(&o);
  }
  auto num = [](const Json& o, const char* key) {
    return o.contains(key) && o[key].is_number() ? o[key].get<double>() : NAN;
  };
  std::vector<std::string> typingText, scrollText;
  for (const auto* t : typing)
    typingText.push_back(numberText(t->value("chars", Json())) + "@" + numberText(t->value("tMs", Json())) + "\u2013" +
                         numberText(t->value("endMs", Json())));
  for (const auto* s : scroll) scrollText.push_back(numberText(s->value("dy", Json())));
  check(typing.size() == 2 && (*typing[0]).value("chars", Json()) == 12 && num(*typing[0], "tMs") == 1000 &&
            num(*typing[0], "endMs") == 2320 && (*typing[1]).value("chars", Json()) == 5,
        "typing bursts split on a 1.5 s gap: " + bracketed(typingText, false));
  check(scroll.size() == 2 && num(*scroll[0], "dy") == -40 && num(*scroll[1], "dy") == 10,
        "scroll bursts split on a 0.6 s gap: " + bracketed(scrollText, false));
  bool late = false, unescaped = false;
  for (const auto& l : lines) {
    late = late || l.find("late") != std::string::npos;
    unescaped = unescaped || l.find(url) != std::string::npos;
  }
  check(!late, "nothing lands after close");
  check(unescaped, "URLs written unescaped");
  check(AX::textInputs().count("AXSecureTextField") && AX::textInputs().count("AXTextField"),
        "text inputs never use AXValue as a label");

  if (movie) {
    std::optional<platform::FrameGrabber::Image> image;
    try {
      platform::FrameGrabber grabber(expandTilde(*movie));
      image = grabber.imageAt(platform::MediaTime(5 * 600, 600));
    } catch (const std::exception&) {
    }
    if (!image) {
      check(false, "read a frame from " + *movie);
    } else {
      const int w = image->pixels->width(), h = image->pixels->height();
      std::optional<SignalsRecorder::RecognizedNear> best;
      for (const auto& [fx, fy] : {std::pair{0.5, 0.4}, {0.25, 0.1}, {0.5, 0.05}, {0.7, 0.6}}) {
        const platform::Point p{fx * w, fy * h};
        const auto start = std::chrono::steady_clock::now();
        const auto found = SignalsRecorder::recognize(*image->pixels, platform::Size{double(w), double(h)}, p,
                                                      platform::TextRecognizer::shared());
        const int64_t ms = msSince(start);
        if (found) {
          std::vector<std::string> box;
          for (double v : found->box) {
            char b[32];
            std::snprintf(b, sizeof b, "%.2f", v);
            box.push_back(b);
          }
          std::string shown;
          for (char c : found->text) shown += c == '\n' ? std::string(" | ") : std::string(1, c);
          std::printf("  ocr @(%d,%d) %lld ms box=%s: %s\n", int(p.x), int(p.y), static_cast<long long>(ms),
                      bracketed(box, false).c_str(), shown.substr(0, 120).c_str());
          if (!best || found->text.size() > best->text.size()) best = found;
        } else {
          std::printf("  ocr @(%d,%d) %lld ms: no text\n", int(p.x), int(p.y), static_cast<long long>(ms));
        }
      }
      bool boxOk = best.has_value();
      if (best)
        for (double v : best->box) boxOk = boxOk && v >= 0 && v <= 1;
      check(boxOk, "OCR finds text near a point on a " + std::to_string(w) + "\u00d7" + std::to_string(h) +
                       " frame, box in 0\u20131");
    }
  }
  fs::remove_all(folder, ec);
  if (failures.empty()) std::printf("selftest-signals: all passed\n");
  else std::printf("selftest-signals: %zu failed\n", failures.size());
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}

}  // namespace recorder
