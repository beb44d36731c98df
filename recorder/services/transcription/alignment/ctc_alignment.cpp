// CTC forced alignment (Viterbi over blank-interleaved tokens) and the word timing built on it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "recorder/services/transcription/alignment/native_aligner.h"

namespace recorder {

namespace {

constexpr double kSamplesPerMs = 16;
constexpr double kGapMs = 600;
constexpr double kSpanMs = 20000;
constexpr double kSentenceSpanMs = 4000;
constexpr size_t kMinimumSegmentSamples = 400;

bool endsSentence(const std::string& text) {
  return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

}  // namespace

std::optional<std::vector<int>> NativeAligner::forcedAlign(const std::vector<float>& lp, int frames,
                                                           const std::vector<int>& tokens, int blank) {
  const int T = frames;
  const int L = static_cast<int>(tokens.size());
  if (L == 0 || T < 1) return std::nullopt;
  int R = 0;
  for (int i = 1; i < L; ++i) R += tokens[i] == tokens[i - 1] ? 1 : 0;
  if (T < L + R) return std::nullopt;
  if (lp.size() < static_cast<size_t>(T) * classCount) return std::nullopt;

  const int S = 2 * L + 1;
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  std::vector<float> rows[2] = {std::vector<float>(S, kNone), std::vector<float>(S, kNone)};
  std::vector<int8_t> back(static_cast<size_t>(T) * S, -1);
  auto label = [&](int state) { return state % 2 == 0 ? blank : tokens[state / 2]; };
  auto at = [&](int t, int c) { return lp[static_cast<size_t>(t) * classCount + c]; };

  int start = T - (L + R) > 0 ? 0 : 1;
  int end = 2;
  for (int i = start; i <= 1 && i < S; ++i) rows[0][i] = at(0, label(i));
  for (int t = 1; t < T; ++t) {
    if (T - t <= L + R) {
      if (start % 2 == 1 && start / 2 + 1 < L && tokens[start / 2] != tokens[start / 2 + 1]) start += 1;
      start += 1;
    }
    if (t <= L + R) {
      if (end % 2 == 0 && end < 2 * L && tokens[end / 2 - 1] != tokens[end / 2]) end += 1;
      end += 1;
    }
    std::vector<float>& cur = rows[t % 2];
    const std::vector<float>& prev = rows[(t - 1) % 2];
    std::fill(cur.begin(), cur.end(), kNone);
    int8_t* bp = &back[static_cast<size_t>(t) * S];
    int loopStart = start;
    if (start == 0) {
      cur[0] = prev[0] + at(t, blank);
      bp[0] = 0;
      loopStart = 1;
    }
    for (int i = loopStart; i < std::min(end, S); ++i) {
      const float x0 = prev[i];
      const float x1 = prev[i - 1];
      float x2 = kNone;
      if (i % 2 == 1 && i != 1 && tokens[i / 2] != tokens[i / 2 - 1]) x2 = prev[i - 2];
      float taken;
      if (x2 > x1 && x2 > x0) {
        taken = x2;
        bp[i] = 2;
      } else if (x1 > x0 && x1 > x2) {
        taken = x1;
        bp[i] = 1;
      } else {
        taken = x0;
        bp[i] = 0;
      }
      cur[i] = taken + at(t, label(i));
    }
  }
  const std::vector<float>& last = rows[(T - 1) % 2];
  int state = S >= 2 && last[S - 1] > last[S - 2] ? S - 1 : S - 2;
  std::vector<int> path(T);
  for (int t = T - 1; t >= 0; --t) {
    if (state < 0 || state > 2 * L) return std::nullopt;
    path[t] = label(state);
    state -= back[static_cast<size_t>(t) * S + state];
  }
  return path;
}

std::vector<TranscriptWord> NativeAligner::align(const std::vector<TranscriptWord>& words,
                                                 const std::vector<float>& samples, const EmissionFunction& emissions) {
  const size_t n = words.size();
  const size_t count = samples.size();
  const double J = static_cast<double>(count) / kSamplesPerMs;

  std::vector<std::vector<size_t>> segments;
  std::vector<size_t> open;
  for (size_t i = 0; i < n; ++i) {
    open.push_back(i);
    const double span = static_cast<double>(words[i].endMs - words[open.front()].startMs);
    const bool close = i + 1 == n || static_cast<double>(words[i + 1].startMs - words[i].endMs) > kGapMs ||
                       span > (endsSentence(words[i].text) ? kSentenceSpanMs : kSpanMs);
    if (close) segments.push_back(std::exchange(open, {}));
  }

  struct Timing {
    std::string text;
    double start, end;
    bool aligned = false;
    std::optional<int> first, last;
  };
  std::vector<Timing> timing;
  timing.reserve(n);
  for (const TranscriptWord& w : words)
    timing.push_back({norm(w.text), static_cast<double>(w.startMs), static_cast<double>(w.endMs)});

  for (size_t s = 0; s < segments.size(); ++s) {
    const std::vector<size_t>& seg = segments[s];
    const double windowStart =
        s == 0 ? 0
               : std::max(0.0,
                          (static_cast<double>(words[segments[s - 1].back()].endMs) + words[seg.front()].startMs) / 2);
    const double windowEnd =
        s + 1 == segments.size()
            ? J
            : std::min(J, (static_cast<double>(words[seg.back()].endMs) + words[segments[s + 1].front()].startMs) / 2);
    const auto whole = [](double v) { return v > 0 ? static_cast<size_t>(v) : size_t{0}; };
    const size_t from = std::min(count, whole(windowStart * kSamplesPerMs));
    const size_t to = std::min(count, std::max(from, whole(windowEnd * kSamplesPerMs)));

    std::vector<size_t> alignable;
    for (size_t w : seg)
      if (!timing[w].text.empty()) alignable.push_back(w);
    if (alignable.empty() || to - from < kMinimumSegmentSamples) continue;

    const Emissions e = from == 0 && to == count
                            ? emissions(samples)
                            : emissions(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                                           samples.begin() + static_cast<std::ptrdiff_t>(to)));
    std::vector<int> tokens;
    std::vector<size_t> owner;
    for (size_t w : alignable)
      for (char c : timing[w].text) {
        if (c == ' ') continue;
        const int index = labelIndex(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (index < 0) continue;
        tokens.push_back(index);
        owner.push_back(w);
      }
    if (e.frames < static_cast<int>(tokens.size())) continue;
    const std::optional<std::vector<int>> path = forcedAlign(e.logProbs, e.frames, tokens, 0);
    if (!path) continue;

    int c = -1;
    int previous = 0;
    for (int k = 0; k < e.frames; ++k) {
      const int x = (*path)[k];
      if (x != 0) {
        if (x != previous || c < 0) c += 1;
        if (c < static_cast<int>(tokens.size())) {
          Timing& t = timing[owner[c]];
          if (!t.first) t.first = k;
          t.last = k;
        }
      }
      previous = x;
    }
    const double msPerFrame = (windowEnd - windowStart) / e.frames;
    for (size_t w : alignable) {
      Timing& t = timing[w];
      if (!t.first || !t.last) continue;
      t.start = std::nearbyint(windowStart + *t.first * msPerFrame);
      t.end = std::nearbyint(windowStart + (*t.last + 1) * msPerFrame);
      t.aligned = true;
    }
  }

  // Words the alignment could not place keep their times, clamped between their neighbours.
  for (size_t i = 0; i < n; ++i) {
    Timing& t = timing[i];
    if (t.aligned) continue;
    const double limit = i + 1 < n ? timing[i + 1].start : J;
    const double floor = i == 0 ? 0 : timing[i - 1].end;
    t.start = std::max(floor, std::min(limit, t.start));
    t.end = std::max(t.start, std::min(limit, t.end));
  }

  std::vector<TranscriptWord> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto startMs = static_cast<int64_t>(std::trunc(timing[i].start));
    const int64_t endMs = std::max(startMs, static_cast<int64_t>(std::trunc(timing[i].end)));
    out.push_back({words[i].text, startMs, endMs, (startMs + endMs) / 2, words[i].confidence});
  }
  return out;
}

}  // namespace recorder
