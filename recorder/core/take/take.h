// Take: a saved take read back from its files — the screen and camera movies, the transcript
// words on the screen movie's timeline, three values of the manifest and, when the editor saved a
// "_project.json" beside the take, the project's clips laid out one after another behind it.
// `Project` is that project file. The reader only reads; it never looks inside a movie.
//
// Threading: every operation runs to completion on the caller's thread and shares no state.
// Errors: the only error is a missing screen movie: platform::Error(TakeCode::noScreenFile,
// "No screen file at <path>"). Anything else that is missing or malformed degrades to defaults.
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

struct Word {
  std::string text;
  double startMs = 0;
  double endMs = 0;
  std::optional<double> confidence;
  friend bool operator==(const Word&, const Word&) = default;
};

struct Project {
  struct Transition {
    enum class Kind { crossfade, dipBlack, dipWhite };
    static constexpr std::array<Kind, 3> allKinds{Kind::crossfade, Kind::dipBlack, Kind::dipWhite};
    // "crossfade", "dip-black", "dip-white".
    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view rawValue);

    Kind kind = Kind::crossfade;
    double ms = 0;
    friend bool operator==(const Transition&, const Transition&) = default;
  };
  struct Clip {
    std::string path;  // any file of the clip's take, or "gap"
    double durationMs = 0;
    std::optional<double> inMs;
    std::optional<std::string> id;
    std::optional<std::string> mediaId;
    std::optional<Transition> transition;
    friend bool operator==(const Clip&, const Clip&) = default;
  };

  int64_t version = 0;
  double mainDurationMs = 0;
  std::vector<Clip> clips;
  friend bool operator==(const Project&, const Project&) = default;
};

// JSON forms with the field names as keys (absent optional fields left out). Decoding throws
// nlohmann's errors on a missing required key, a wrong type or an unknown transition kind.
void to_json(nlohmann::json& j, const Word& w);
void from_json(const nlohmann::json& j, Word& w);
void to_json(nlohmann::json& j, const Project::Transition& t);
void from_json(const nlohmann::json& j, Project::Transition& t);
void to_json(nlohmann::json& j, const Project::Clip& c);
void from_json(const nlohmann::json& j, Project::Clip& c);
void to_json(nlohmann::json& j, const Project& p);
void from_json(const nlohmann::json& j, Project& p);

struct Take {
  struct Clip;

  std::string base;
  std::filesystem::path dir;
  std::filesystem::path screenURL;
  std::optional<std::filesystem::path> webcamURL;  // only when the file exists
  std::vector<Word> words;                         // ms on the project's (or screen movie's) timeline
  double webcamOffsetMs = 0;
  double screenAudioStartMs = 0;
  std::string recorder = "framewell";
  bool aligned = false;
  std::vector<Clip> clips;  // empty for a single take

  // Reads the take that `path` (any file of it) belongs to; with `alone` false the take's
  // project file is applied too. A leading "~" means the home folder.
  static Take load(std::string_view path, bool alone);
  // Reads the take `base` in `dir` and applies its project file.
  static Take load(const std::filesystem::path& dir, const std::string& base);
  // The base name of the take that a file path belongs to.
  static std::string baseName(const std::filesystem::path& file);

 private:
  static Take loadOne(const std::filesystem::path& dir, const std::string& base);
};

struct Take::Clip {
  // The clip's own take, read alone (or a "gap" or "missing" placeholder); the clips of one take
  // share it.
  std::shared_ptr<const Take> take;
  double startMs = 0;
  double durationMs = 0;
  double sourceStartMs = 0;
  std::optional<Project::Transition> transition;
};

}  // namespace recorder
