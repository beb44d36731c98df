#include "speech/recognition/token_text.h"

#include <algorithm>
#include <numeric>

#include "speech/recognition/tdt_decoder.h"

namespace auralith::TokenText {

namespace {
const std::string kMarker = "\u2581";

std::string idList(const std::vector<int>& ids, size_t from, size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(ids[from + i]);
  return s + "]";
}
}  // namespace

std::string pieceText(const std::string& piece) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = piece.find(kMarker, pos);
    out += piece.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) return out;
    out += ' ';
    pos = hit + kMarker.size();
  }
}

std::pair<std::string, std::vector<TokenTiming>> convertTokensWithExistingTimings(
    const Vocabulary& vocabulary, const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings) {
  if (tokenIds.empty()) return {};
  std::string joined;
  std::vector<TokenTiming> out;
  for (size_t i = 0; i < tokenIds.size(); ++i) {
    auto it = vocabulary.find(tokenIds[i]);
    if (it == vocabulary.end() || it->second.empty()) continue;
    joined += it->second;
    if (i < timings.size()) {
      TokenTiming t = timings[i];
      t.token = pieceText(it->second);
      t.tokenId = tokenIds[i];
      out.push_back(std::move(t));
    }
  }
  std::string text = pieceText(joined);
  const auto b = text.find_first_not_of(" \t");
  const auto e = text.find_last_not_of(" \t");
  text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  return {std::move(text), std::move(out)};
}

std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, const std::vector<int>& tokens,
                                            const std::vector<int>& timestamps, const std::vector<float>& confidences,
                                            const std::vector<int>& tokenDurations) {
  if (tokens.empty() || timestamps.size() != tokens.size() || confidences.size() != tokens.size()) return {};
  const bool haveDurations = !tokenDurations.empty();
  const std::vector<int> durations = haveDurations ? tokenDurations : std::vector<int>(tokens.size(), 0);
  const size_t n = std::min({tokens.size(), timestamps.size(), confidences.size(), durations.size()});
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return timestamps[a] < timestamps[b]; });
  std::vector<TokenTiming> out;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    const double start = timestamps[i] * frameSeconds;
    double end;
    if (haveDurations && durations[i] > 0) end = start + std::max(durations[i] * frameSeconds, frameSeconds);
    else if (k + 1 < n) end = std::max(start + frameSeconds, timestamps[order[k + 1]] * frameSeconds);
    else end = start + frameSeconds;
    end = std::max(end, start + 0.001);
    auto it = vocabulary.find(tokens[i]);
    const std::string text = it != vocabulary.end() ? pieceText(it->second) : "token_" + std::to_string(tokens[i]);
    out.push_back({text, tokens[i], start, end, confidences[i]});
  }
  return out;
}

std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                              const std::vector<int>& current, int maxOverlap,
                                                              int boundarySearchFrames, const AppLogger& logger) {
  std::vector<int> c = current;
  int removed = 0;
  if (!previous.empty() && !c.empty() && previous.back() == c.front() && TdtDecoderV3::isBoundaryToken(c.front())) {
    c.erase(c.begin());
    removed = 1;
  }
  const int p = static_cast<int>(previous.size());
  const int m = std::min(static_cast<int>(c.size()), maxOverlap);
  if (p < 2 || m < 2) return {c, removed};
  const int L = std::min(m, std::min(p, 15));
  for (int n = L; n >= 2; --n) {
    if (std::equal(previous.end() - n, previous.end(), c.begin())) {
      logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(n) + ": " + idList(c, 0, n));
      return {std::vector<int>(c.begin() + n, c.end()), removed + n};
    }
  }
  const int s = std::max(0, p - 15);
  const int b = boundarySearchFrames;
  for (int n = L; n >= 2; --n) {
    for (int j = s; j <= p - n; ++j) {
      for (int k = 0; k < b && k + n <= static_cast<int>(c.size()); ++k) {
        if (std::equal(previous.begin() + j, previous.begin() + j + n, c.begin() + k)) {
          logger.debug("Found duplicate sequence length=" + std::to_string(n) + " at currStart=" + std::to_string(k) +
                       ": " + idList(c, static_cast<size_t>(k), static_cast<size_t>(n)) +
                       " (boundarySearch=" + std::to_string(b) + ")");
          return {std::vector<int>(c.begin() + k + n, c.end()), removed + k + n};
        }
      }
    }
  }
  return {c, removed};
}

}  // namespace auralith::TokenText
