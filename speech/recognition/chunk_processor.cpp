#include "speech/recognition/chunk_processor.h"

#include <algorithm>

#include "speech/recognition/asr_manager.h"

namespace auralith {

namespace {
struct IndexedToken {
  int index;
  ChunkProcessor::Token token;
  double start, end;
};
using Pairs = std::vector<std::pair<int, int>>;

bool matches(const IndexedToken& a, const IndexedToken& b, double tolerance) {
  return a.token.token == b.token.token && std::abs(a.start - b.start) < tolerance;
}

Pairs findBestContiguousPairs(const std::vector<IndexedToken>& l, const std::vector<IndexedToken>& r, double tol) {
  Pairs best;
  for (size_t i = 0; i < l.size(); ++i)
    for (size_t j = 0; j < r.size(); ++j) {
      if (!matches(l[i], r[j], tol)) continue;
      Pairs run;
      for (size_t a = i, b = j; a < l.size() && b < r.size() && matches(l[a], r[b], tol); ++a, ++b)
        run.emplace_back(static_cast<int>(a), static_cast<int>(b));
      if (run.size() > best.size()) best = std::move(run);
    }
  return best;
}

Pairs findLongestCommonSubsequencePairs(const std::vector<IndexedToken>& l, const std::vector<IndexedToken>& r,
                                        double tol) {
  const size_t n = l.size(), m = r.size();
  std::vector<std::vector<int>> dp(n + 1, std::vector<int>(m + 1, 0));
  for (size_t a = 1; a <= n; ++a)
    for (size_t b = 1; b <= m; ++b)
      dp[a][b] = matches(l[a - 1], r[b - 1], tol) ? dp[a - 1][b - 1] + 1 : std::max(dp[a - 1][b], dp[a][b - 1]);
  Pairs out;
  size_t a = n, b = m;
  while (a > 0 && b > 0) {
    if (matches(l[a - 1], r[b - 1], tol)) {
      out.emplace_back(static_cast<int>(a - 1), static_cast<int>(b - 1));
      --a;
      --b;
    } else if (dp[a - 1][b] > dp[a][b - 1]) {
      --a;
    } else {
      --b;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}
}  // namespace

ChunkProcessor::ChunkProcessor(std::vector<float> audioSamples, AppLogger logger, int sampleRate, double overlapSeconds)
    : audioSamples_(std::move(audioSamples)),
      logger_(std::move(logger)),
      sampleRate_(sampleRate),
      overlapSeconds_(overlapSeconds) {}

int64_t ChunkProcessor::overlapSamples() const {
  return std::min<int64_t>(static_cast<int64_t>(overlapSeconds_ * sampleRate_), chunkSamples / 2);
}

int64_t ChunkProcessor::strideSamples() const { return std::max<int64_t>(1280, chunkSamples - overlapSamples()); }

std::vector<ChunkProcessor::Chunk> ChunkProcessor::chunks(int64_t total) const {
  std::vector<Chunk> out;
  if (total <= 0) return out;
  for (int64_t s = 0;;) {
    const int64_t e = std::min<int64_t>(s + chunkSamples, total);
    const bool last = s + chunkSamples >= total;
    out.push_back({s, e - s, static_cast<int>(s / 1280), last});
    if (last) break;
    s += strideSamples();
    if (s >= total) break;
  }
  return out;
}

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime) const {
  TdtDecoderState state = TdtDecoderState::make();
  std::vector<std::vector<Token>> lists;
  for (const Chunk& c : chunks(static_cast<int64_t>(audioSamples_.size()))) {
    state.reset();
    std::vector<float> window(audioSamples_.begin() + c.start, audioSamples_.begin() + c.start + c.length);
    window.resize(AsrManager::windowSamples, 0.0f);
    const int frames = static_cast<int>((c.length + 1279) / 1280);
    auto [hyp, length] = manager.executeMLInferenceWithTimings(window, static_cast<int>(c.length), frames, state, 0,
                                                               c.isLast, c.globalFrameOffset);
    std::vector<Token> list;
    if (!hyp.ySequence.empty() && length > 0) {
      if (hyp.timestamps.size() != hyp.ySequence.size() || hyp.tokenConfidences.size() != hyp.ySequence.size())
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
      for (size_t i = 0; i < hyp.ySequence.size(); ++i)
        list.push_back({hyp.ySequence[i], hyp.timestamps[i], hyp.tokenConfidences[i]});
    }
    lists.push_back(std::move(list));
  }
  std::vector<Token> merged = lists.empty() ? std::vector<Token>{} : lists[0];
  for (size_t i = 1; i < lists.size(); ++i) merged = mergeChunks(merged, lists[i]);
  if (merged.size() > 1)
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Token& a, const Token& b) { return a.timestamp < b.timestamp; });
  std::vector<int> tokens, timestamps;
  std::vector<float> confidences;
  for (const auto& t : merged) {
    tokens.push_back(t.token);
    timestamps.push_back(t.timestamp);
    confidences.push_back(t.confidence);
  }
  ASRResult r;
  r.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  r.text = manager.convertTokensWithExistingTimings(tokens, {}).first;
  r.tokenTimings = manager.createTokenTimings(tokens, timestamps, confidences, {});
  r.confidence = manager.resultConfidence(r.text, confidences, tokens.size());
  r.duration = static_cast<double>(audioSamples_.size()) / manager.config().sampleRate;
  return r;
}

std::vector<ChunkProcessor::Token> ChunkProcessor::mergeChunks(const std::vector<Token>& left,
                                                               const std::vector<Token>& right) const {
  if (left.empty()) return right;
  if (right.empty()) return left;
  const double f = 1280.0 / sampleRate_;
  const double leftEnd = (left.back().timestamp + 1) * f;
  const double rightStart = right.front().timestamp * f;
  if (leftEnd <= rightStart) {
    auto out = left;
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  std::vector<IndexedToken> overlapLeft, overlapRight;
  for (size_t i = 0; i < left.size(); ++i) {
    const double s = left[i].timestamp * f;
    if (s + f > rightStart - overlapSeconds_) overlapLeft.push_back({static_cast<int>(i), left[i], s, s + f});
  }
  for (size_t i = 0; i < right.size(); ++i) {
    const double s = right[i].timestamp * f;
    if (s < leftEnd + overlapSeconds_) overlapRight.push_back({static_cast<int>(i), right[i], s, s + f});
  }
  const double cutoff = (leftEnd + rightStart) / 2;
  if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
    const double tolerance = overlapSeconds_ / 2;
    Pairs pairs = findBestContiguousPairs(overlapLeft, overlapRight, tolerance);
    if (pairs.size() < overlapLeft.size() / 2)
      pairs = findLongestCommonSubsequencePairs(overlapLeft, overlapRight, tolerance);
    if (!pairs.empty()) {
      std::vector<Token> out(left.begin(), left.begin() + overlapLeft[pairs.front().first].index);
      for (size_t k = 0; k < pairs.size(); ++k) {
        const int li = overlapLeft[pairs[k].first].index, ri = overlapRight[pairs[k].second].index;
        out.push_back(left[li]);
        if (k + 1 < pairs.size()) {
          const int nli = overlapLeft[pairs[k + 1].first].index, nri = overlapRight[pairs[k + 1].second].index;
          const int leftGap = nli - li - 1, rightGap = nri - ri - 1;
          if (leftGap >= rightGap) out.insert(out.end(), left.begin() + li + 1, left.begin() + nli);
          else out.insert(out.end(), right.begin() + ri + 1, right.begin() + nri);
        }
      }
      const int lastRight = overlapRight[pairs.back().second].index;
      out.insert(out.end(), right.begin() + lastRight + 1, right.end());
      return out;
    }
  }
  std::vector<Token> out;
  for (const auto& t : left)
    if (t.timestamp * f <= cutoff) out.push_back(t);
  for (const auto& t : right)
    if (t.timestamp * f >= cutoff) out.push_back(t);
  return out;
}

}  // namespace auralith
