#include "recorder/core/take/take.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/core/data/json.h"

namespace recorder {

namespace fs = std::filesystem;
using platform::Json;

namespace {
// Optional keys: absent and null both read as "not there".
template <class T>
void getOptional(const Json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  T value{};
  it->get_to(value);
  out = std::move(value);
}

template <class T>
void putOptional(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// A key of the manifest read as a plain JSON object: a value of another type counts as absent.
std::optional<std::string> manifestString(const Json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> manifestNumber(const Json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A movie named by the manifest is used only when it is a plain file name in the take's folder;
// anything that could point elsewhere ("/", ".", "..") counts as absent.
std::optional<std::string> plainFileName(std::optional<std::string> name) {
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
      name->find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The transcript sidecar as the reader needs it.
struct Transcript {
  std::vector<Word> words;
  std::optional<std::string> timeBase;
  bool aligned = false;
};

std::optional<Transcript> readTranscript(const fs::path& file) {
  try {
    const auto parsed = platform::readJsonFile(file);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Transcript t;
    std::optional<std::vector<Word>> words;
    std::optional<bool> aligned;
    getOptional(*parsed, "words", words);
    getOptional(*parsed, "timeBase", t.timeBase);
    getOptional(*parsed, "aligned", aligned);
    t.words = words.value_or(std::vector<Word>{});
    t.aligned = aligned.value_or(false);
    return t;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Project> readProject(const fs::path& file) {
  try {
    const auto parsed = platform::readJsonFile(file);
    if (!parsed) return std::nullopt;
    return parsed->get<Project>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "~" and "~/…" are in the home folder; any other relative path is relative to `base` (the current
// folder when `base` is empty).
fs::path expandedPath(std::string_view path, const fs::path& base = {}) {
  fs::path p = path;
  if (path == "~" || path.starts_with("~/")) {
    p = platform::homeDirectory() / path.substr(std::min<size_t>(2, path.size()));
  } else if (p.is_relative() && !base.empty()) {
    p = base / p;
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  return ec ? p : absolute;
}

// The folder of `file` with ".", ".." and symbolic links resolved; as spelled when it does not
// exist (a path through a missing folder names nothing, whatever its ".." would lead to).
fs::path canonicalFolder(const fs::path& file) {
  std::error_code ec;
  fs::path folder = fs::canonical(file.parent_path(), ec);
  return ec ? file.parent_path() : folder;
}

Take placeholder(std::string base, fs::path dir, fs::path screenURL, std::string recorder) {
  Take t;
  t.base = std::move(base);
  t.dir = std::move(dir);
  t.screenURL = std::move(screenURL);
  t.recorder = std::move(recorder);
  t.aligned = true;
  return t;
}
}  // namespace

std::string_view Project::Transition::rawValue(Kind kind) {
  switch (kind) {
    case Kind::crossfade: return "crossfade";
    case Kind::dipBlack: return "dip-black";
    case Kind::dipWhite: return "dip-white";
  }
  return "crossfade";
}

std::optional<Project::Transition::Kind> Project::Transition::kindFromRawValue(std::string_view raw) {
  for (Kind k : allKinds)
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

void to_json(Json& j, const Word& w) {
  j = {{"text", w.text}, {"startMs", w.startMs}, {"endMs", w.endMs}};
  putOptional(j, "confidence", w.confidence);
}

void from_json(const Json& j, Word& w) {
  j.at("text").get_to(w.text);
  j.at("startMs").get_to(w.startMs);
  j.at("endMs").get_to(w.endMs);
  getOptional(j, "confidence", w.confidence);
}

void to_json(Json& j, const Project::Transition& t) {
  j = {{"kind", std::string(Project::Transition::rawValue(t.kind))}, {"ms", t.ms}};
}

void from_json(const Json& j, Project::Transition& t) {
  auto kind = Project::Transition::kindFromRawValue(j.at("kind").get<std::string>());
  if (!kind) throw std::invalid_argument("unknown transition kind");
  t.kind = *kind;
  j.at("ms").get_to(t.ms);
}

void to_json(Json& j, const Project::Clip& c) {
  j = {{"path", c.path}, {"durationMs", c.durationMs}};
  putOptional(j, "inMs", c.inMs);
  putOptional(j, "id", c.id);
  putOptional(j, "mediaId", c.mediaId);
  putOptional(j, "transition", c.transition);
}

void from_json(const Json& j, Project::Clip& c) {
  j.at("path").get_to(c.path);
  j.at("durationMs").get_to(c.durationMs);
  getOptional(j, "inMs", c.inMs);
  getOptional(j, "id", c.id);
  getOptional(j, "mediaId", c.mediaId);
  getOptional(j, "transition", c.transition);
}

void to_json(Json& j, const Project& p) {
  j = {{"version", p.version}, {"mainDurationMs", p.mainDurationMs}, {"clips", p.clips}};
}

void from_json(const Json& j, Project& p) {
  // Any integer version that fits is accepted; a fraction, a number out of range or another type
  // is not a version.
  const Json& version = j.at("version");
  if (version.is_number_unsigned()) {
    const uint64_t v = version.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) throw std::out_of_range("version out of range");
    p.version = static_cast<int64_t>(v);
  } else if (version.is_number_integer()) {
    p.version = version.get<int64_t>();
  } else if (double d = version.is_number_float() ? version.get<double>() : 0.5;
             d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) {
    p.version = static_cast<int64_t>(d);
  } else {
    throw std::invalid_argument("version is not an integer in range");
  }
  j.at("mainDurationMs").get_to(p.mainDurationMs);
  j.at("clips").get_to(p.clips);
}

std::string Take::baseName(const fs::path& file) {
  std::string stem = file.stem().string();
  static const char* const suffixes[] = {"_webcam",  "_transcript", "_sync",   "_cursor",
                                         "_signals", "_filmstrip",  "_poster", "_merged_preview"};
  for (const char* suffix : suffixes) {
    std::string_view s = suffix;
    if (stem.size() >= s.size() && stem.compare(stem.size() - s.size(), s.size(), s) == 0)
      stem.erase(stem.size() - s.size());
  }
  return stem;
}

Take Take::load(std::string_view path, bool alone) {
  fs::path file = expandedPath(path);
  fs::path dir = file.parent_path();
  std::string base = baseName(file);
  return alone ? loadOne(dir, base) : load(dir, base);
}

Take Take::loadOne(const fs::path& dir, const std::string& base) {
  // A manifest that is missing, unreadable, not a regular file or not a JSON object reads as empty.
  const Json manifest = platform::readJsonObject(dir / (base + "_sync.json"));

  Take take;
  take.base = base;
  take.dir = dir;
  take.screenURL = dir / plainFileName(manifestString(manifest, "screenFileName")).value_or(base + ".mov");
  if (!fileExists(take.screenURL))
    throw platform::Error(platform::TakeCode::noScreenFile, "No screen file at " + take.screenURL.string());
  fs::path webcam = dir / plainFileName(manifestString(manifest, "webcamFileName")).value_or(base + "_webcam.mov");
  if (fileExists(webcam)) take.webcamURL = webcam;

  std::optional<std::string> timeBase;
  if (auto transcript = readTranscript(dir / (base + "_transcript.json"))) {
    take.words = std::move(transcript->words);
    take.aligned = transcript->aligned;
    timeBase = transcript->timeBase;
  }
  std::erase_if(take.words, [](const Word& w) { return w.startMs > w.endMs; });
  std::stable_sort(take.words.begin(), take.words.end(),
                   [](const Word& a, const Word& b) { return a.startMs < b.startMs; });

  take.webcamOffsetMs = manifestNumber(manifest, "webcamOffsetFromScreenMs").value_or(0);
  // Words timed on the camera movie move onto the screen movie's timeline. The recorder's own
  // transcripts say "screenFile" and are never moved.
  if (timeBase != "screenFile" && take.webcamURL && take.webcamOffsetMs != 0) {
    for (Word& w : take.words) {
      w.startMs = std::max(w.startMs + take.webcamOffsetMs, 0.0);
      w.endMs = std::max(w.endMs + take.webcamOffsetMs, 0.0);
    }
  }
  take.screenAudioStartMs = manifestNumber(manifest, "screenAudioStartMs").value_or(0);
  take.recorder = manifestString(manifest, "recorder").value_or("framewell");
  return take;
}

Take Take::load(const fs::path& dir, const std::string& base) {
  Take take = loadOne(dir, base);
  std::optional<Project> project = readProject(dir / (base + "_project.json"));
  if (!project || project->clips.empty()) return take;

  std::erase_if(take.words, [&](const Word& w) { return !(w.startMs < project->mainDurationMs); });
  double position = project->mainDurationMs;
  bool aligned = take.aligned;
  // A take named by several clips is read once, and its clips share it: it is known by its
  // folder as the file system resolves it ("./", "..", links) and its base name, so any file of
  // the take, spelled any way, finds it.
  std::map<std::pair<fs::path, std::string>, std::shared_ptr<const Take>> clipTakes;
  std::shared_ptr<const Take> gap;
  for (const Project::Clip& clip : project->clips) {
    std::shared_ptr<const Take> clipTake;
    if (clip.path == "gap") {
      if (!gap) gap = std::make_shared<const Take>(placeholder("Gap", "/", "/gap", "gap"));
      clipTake = gap;
    } else {
      const fs::path file = expandedPath(clip.path, dir);
      std::pair<fs::path, std::string> identity{canonicalFolder(file), baseName(file)};
      auto known = clipTakes.find(identity);
      if (known == clipTakes.end()) {
        Take read;
        try {
          read = loadOne(file.parent_path(), baseName(file));
        } catch (const std::exception&) {
          read = placeholder(file.stem().string(), file.parent_path(), file, "missing");
        }
        known = clipTakes.emplace(std::move(identity), std::make_shared<const Take>(std::move(read))).first;
      }
      clipTake = known->second;
    }
    const double in = clip.inMs.value_or(0);
    const double out = in + clip.durationMs;
    for (const Word& w : clipTake->words) {
      if (w.startMs >= in - 1 && w.startMs < out)
        take.words.push_back(
            {w.text, position + std::max(w.startMs, in) - in, position + std::min(w.endMs, out) - in, w.confidence});
    }
    aligned = aligned && clipTake->aligned;
    take.clips.push_back({std::move(clipTake), position, clip.durationMs, in, clip.transition});
    position += clip.durationMs;
  }
  take.aligned = aligned;
  return take;
}

}  // namespace recorder
