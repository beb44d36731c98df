#include "recorder/ui/studio/notes/studio_notes.h"

#include <algorithm>
#include <chrono>

#include "platform/core/data/json.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace {

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes come back one by one.
char32_t next(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  if (extra && i + extra >= s.size()) extra = 0;
  char32_t c = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += 1 + extra;
  return c;
}

bool isLineBreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Unicode decimal digits of the common scripts, and the other numeric characters people type in
// lists (circled and Roman-numeral forms are numbers too).
bool isNumeric(char32_t c) {
  static const std::pair<char32_t, char32_t> ranges[] = {
      {'0', '9'},       {0x00B2, 0x00B3}, {0x00B9, 0x00B9}, {0x00BC, 0x00BE}, {0x0660, 0x0669},
      {0x06F0, 0x06F9}, {0x0966, 0x096F}, {0x09E6, 0x09EF}, {0x0E50, 0x0E59}, {0x2070, 0x2079},
      {0x2080, 0x2089}, {0x2150, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793},
      {0x3007, 0x3007}, {0x3021, 0x3029}, {0x4E00, 0x4E00}, {0xFF10, 0xFF19}};
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string trimmed(const std::u32string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::string loadText(platform::UserDefaults& defaults) {
  auto v = defaults.value("studioNotes");
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool loadShown(platform::UserDefaults& defaults) {
  auto v = defaults.value("studioNotesShown");
  return v && v->is_boolean() ? v->get<bool>() : true;
}

}  // namespace

StudioNotes& StudioNotes::shared() {
  static StudioNotes notes(platform::UserDefaults::standard(), Analytics::disabled());
  return notes;
}

StudioNotes::StudioNotes(platform::UserDefaults& defaults, std::shared_ptr<Analytics> analytics)
    : text(loadText(defaults)), shown(loadShown(defaults)), defaults_(defaults), analytics_(std::move(analytics)) {}

std::vector<std::string> StudioNotes::points(const std::string& text) {
  std::vector<std::string> out;
  std::u32string piece;
  auto finish = [&] {
    if (piece.empty()) return;
    auto p = trimmed(piece);
    piece.clear();
    if (!p.empty() && (p[0] == '-' || p[0] == 0x2022 || p[0] == '*')) p.erase(0, 1);
    size_t digits = 0;
    while (digits < p.size() && isNumeric(p[digits])) ++digits;
    if ((digits == 1 || digits == 2) && digits < p.size() && (p[digits] == '.' || p[digits] == ')'))
      p.erase(0, digits + 1);
    p = trimmed(p);
    if (!p.empty()) out.push_back(encode(p));
  };
  for (char32_t c : decode(text)) {
    if (isLineBreak(c)) finish();
    else piece.push_back(c);
  }
  finish();
  return out;
}

void StudioNotes::setText(const std::string& value) {
  defaults_.set("studioNotes", value);
  text.set(value);
  const auto count = static_cast<int64_t>(points(value).size());
  index.set(std::min(index.get(), std::max<int64_t>(count - 1, 0)));
}

void StudioNotes::setShown(bool value) {
  defaults_.set("studioNotesShown", value);
  shown.set(value);
}

bool StudioNotes::visible() const { return shown.get() && !points(text.get()).empty(); }

std::optional<std::string> StudioNotes::currentPoint() const {
  if (!visible()) return std::nullopt;
  const auto p = points(text.get());
  return p[static_cast<size_t>(std::min<int64_t>(index.get(), static_cast<int64_t>(p.size()) - 1))];
}

std::optional<std::string> StudioNotes::nextPoint() const {
  if (!visible()) return std::nullopt;
  const auto p = points(text.get());
  const int64_t n = index.get() + 1;
  if (n < 0 || n >= static_cast<int64_t>(p.size())) return std::nullopt;
  return p[static_cast<size_t>(n)];
}

void StudioNotes::go(int64_t target) {
  const auto count = static_cast<int64_t>(points(text.get()).size());
  if (!visible() || target < 0 || target >= count || target == index.get()) return;
  index.set(target);
  if (rolledAt_) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - *rolledAt_);
    beats_.push_back({ms.count(), target});
  }
}

void StudioNotes::phaseChanged(RecorderController::Phase phase, const RecorderController& recorder) {
  const auto saved = recorder.lastTake();
  phaseChanged(phase, TakeFacts{.rollStartedAt = recorder.rollStartedAt(),
                                .baseName = recorder.currentBaseName(),
                                .savedBaseName = saved ? std::optional(saved->baseName) : std::nullopt});
}

void StudioNotes::phaseChanged(RecorderController::Phase phase, const TakeFacts& take) {
  using Phase = RecorderController::Phase;
  switch (phase) {
    case Phase::idle:
    case Phase::warming:
    case Phase::ready:
      if (pending_) {
        if (take.savedBaseName == pending_->baseName) reportSaved(*pending_);
        else trace("studio: " + pending_->baseName + " was not saved; its talking-point marks are dropped");
        pending_.reset();
      }
      if (rolledAt_) index.set(0);  // a take that ended unsaved
      rolledAt_.reset();
      beats_.clear();
      break;
    case Phase::rolling:
      index.set(0);
      rolledAt_ = take.rollStartedAt ? *take.rollStartedAt : std::chrono::system_clock::now();
      beats_.clear();
      if (visible()) beats_.push_back({0, 0});
      break;
    case Phase::finalizing:
      if (take.baseName && !beats_.empty()) {
        int64_t highest = -1;
        for (const auto& b : beats_) highest = std::max(highest, b.index);
        pending_ = Pending{*take.baseName, static_cast<int64_t>(points(text.get()).size()), highest + 1, beats_.size()};
      }
      rolledAt_.reset();
      beats_.clear();
      break;
  }
}

std::string StudioNotes::sidecar() const {
  const auto p = points(text.get());
  platform::Json beats = platform::Json::array();
  for (const auto& b : beats_)
    beats.push_back({{"atMs", b.atMs},
                     {"index", b.index},
                     {"point", b.index >= 0 && b.index < static_cast<int64_t>(p.size()) ? p[b.index] : ""}});
  return platform::encodePretty({{"beats", beats}, {"points", p}, {"version", 1}});
}

std::optional<std::string> StudioNotes::takeSidecar() const {
  if (!rolledAt_ || beats_.empty()) return std::nullopt;
  return sidecar();
}

void StudioNotes::reportSaved(const Pending& pending) {
  trace("studio: " + std::to_string(pending.beats) + " talking-point marks saved for " + pending.baseName);
  analytics_->capture("studio_notes_used", {{"points", pending.points}, {"reached", pending.reached}});
}

}  // namespace recorder
