// Token text, timings and overlap removal: what callers of the recogniser see of its tokens.
// A piece that begins a word starts with "▁" (U+2581), which becomes a space in every text.
// One encoder frame is 0.08 s.
//
// Threading: pure functions.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "speech/foundation/asr/asr_types.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

using Vocabulary = std::map<int, std::string>;

namespace TokenText {

inline constexpr double frameSeconds = 0.08;

// The text of the tokens (pieces joined, markers to spaces, trimmed of spaces and tabs), and the
// given timings relabelled with the pieces of the tokens they pair with by position.
std::pair<std::string, std::vector<TokenTiming>> convertTokensWithExistingTimings(
    const Vocabulary& vocabulary, const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings);

// One timing per token, sorted by start; empty when the lists do not line up.
std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, const std::vector<int>& tokens,
                                            const std::vector<int>& timestamps, const std::vector<float>& confidences,
                                            const std::vector<int>& tokenDurations);

// The current tokens without the leading part that repeats the end of the previous ones, and how
// many were removed from the front.
std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                              const std::vector<int>& current, int maxOverlap,
                                                              int boundarySearchFrames, const AppLogger& logger);

// Every "▁" of a piece replaced by a space.
std::string pieceText(const std::string& piece);

}  // namespace TokenText

}  // namespace auralith
