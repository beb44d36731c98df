#include "tools/headfinder/track_file.h"

#include <cerrno>
#include <cmath>
#include <fstream>

#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "tools/common/json_line.h"
#include "tools/common/output_file.h"

namespace headfinder {

using platform::Json;

double r3(double v) { return std::round(v * 1000) / 1000; }

namespace {
double round4(double v) { return std::round(v * 10000) / 10000; }

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    text += kAlphabet[n >> 18 & 63];
    text += kAlphabet[n >> 12 & 63];
    text += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return text;
}
}  // namespace

std::string edgeB64(const std::vector<double>& sums, int64_t frames) {
  const double d = frames < 2 ? 1 : double(frames);
  std::vector<uint8_t> bytes;
  bytes.reserve(sums.size());
  for (double sum : sums) bytes.push_back(static_cast<uint8_t>(std::min(std::round(sum / d), 255.0)));
  return base64(bytes);
}

Json trackFile(const Analysis& a, int64_t elapsedMs) {
  Json samples = Json::array(), people = Json::array(), bodies = Json::array(), smooth = Json::array();
  size_t withFace = 0, dark = 0;
  double lumaSum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const Sample& s = a.samples[i];
    const int64_t t = std::llround(s.ms);
    if (s.face) {
      ++withFace;
      samples.push_back({t, r3(s.face->x), r3(s.face->y), r3(s.face->eyeY), r3(s.face->h), r3(s.luma)});
    } else {
      samples.push_back({t, nullptr, nullptr, nullptr, nullptr, r3(s.luma)});
    }
    lumaSum += s.luma;
    if (s.luma < 0.1) ++dark;
    Json row = {t};
    for (const Person& p : a.people[i]) {
      Json person = {r3(p.x), r3(p.eyeY), r3(p.h), p.mouth < 0 ? -1.0 : round4(p.mouth)};
      for (double v : p.look) person.push_back(r3(v));
      row.push_back(person);
    }
    people.push_back(row);
    Json bodyRow = {t};
    for (const BodyRow& b : a.bodies[i]) bodyRow.push_back({r3(b[0]), r3(b[1]), r3(b[2]), r3(b[3]), r3(b[4])});
    bodies.push_back(bodyRow);
  }
  for (const SmoothRow& row : smoothTrack(a.samples, a.fps)) {
    if (row.value) smooth.push_back({row.t, (*row.value)[0], (*row.value)[1], (*row.value)[2]});
    else smooth.push_back({row.t, nullptr, nullptr, nullptr});
  }
  Json spot = nullptr;
  if (auto s = spotOf(a.samples)) spot = {{"x", s->x}, {"y", s->y}, {"eyeY", s->eyeY}, {"h", s->h}};
  const double n = double(a.samples.size());
  return {{"version", 6},
          {"source", a.input.filename().string()},
          {"video", {{"w", a.videoWidth}, {"h", a.videoHeight}}},
          {"durationMs", std::llround(a.durationMs)},
          {"fps", a.fps},
          {"samples", samples},
          {"smooth", smooth},
          {"spot", spot},
          {"people", people},
          {"cuts", a.cuts},
          {"bodies", bodies},
          {"edges",
           {{"w", EdgeMaps::kColumns},
            {"h", EdgeMaps::kRows},
            {"v", edgeB64(a.edges.vertical, a.edges.frames)},
            {"h2", edgeB64(a.edges.horizontal, a.edges.frames)}}},
          {"faceShare", n > 0 ? r3(withFace / n) : 0.0},
          {"luma", n > 0 ? r3(lumaSum / n) : 0.0},
          {"darkShare", n > 0 ? r3(dark / n) : 0.0},
          {"ms", elapsedMs}};
}

Json summaryLine(const Json& track) {
  return {{"ok", true},
          {"samples", track["samples"].size()},
          {"faceShare", track["faceShare"]},
          {"luma", track["luma"]},
          {"darkShare", track["darkShare"]},
          {"spot", track["spot"]},
          {"video", track["video"]},
          {"ms", track["ms"]}};
}

void writeTrackFile(const std::filesystem::path& output, const std::filesystem::path& input, const Json& track) {
  auto failure = [&](const std::string& why) {
    return platform::Error(platform::HeadfinderCode::cannotWrite, "Couldn't write " + output.string() + ": " + why);
  };
  const std::optional<std::string> text = tools::encodeLine(track);
  if (!text) throw failure("the track holds a value JSON cannot carry");
  try {
    if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path());
    tools::OutputFile file(output, {input});
    {
      std::ofstream out(file.partPath(), std::ios::binary | std::ios::trunc);
      out << *text;
      out.flush();
      if (!out) throw platform::Error::fromErrno(errno, "cannot write " + file.partPath().string());
    }
    file.commit();
  } catch (const platform::Error& e) {
    throw failure(e.message());
  } catch (const std::filesystem::filesystem_error& e) {
    throw failure(e.code().message());
  }
}

}  // namespace headfinder
