// Probe commands of the recogniser.
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "speech/probe/probe.h"
#include "speech/recognition/asr_manager.h"
#include "speech/recognition/chunk_processor.h"

namespace auralith::probe {

namespace {
std::vector<int> idList(const std::string& text) {
  std::vector<int> ids;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) ids.push_back(static_cast<int>(integerArgument(item)));
  return ids;
}
}  // namespace

void addRecognitionCommands(Commands& c) {
  c["chunks"] = {"<samples>  (long-audio chunks: start, real length, frame offset; the last marked)",
                 [](const Args& a) {
                   if (a.size() != 1) throw std::invalid_argument("one argument expected");
                   const ChunkProcessor geometry({}, AppLogger("ChunkProcessor"), 16000, 2.0);
                   for (const auto& chunk : geometry.chunks(integerArgument(a[0])))
                     std::printf("start %lld length %lld frameOffset %d%s\n", (long long)chunk.start,
                                 (long long)chunk.length, chunk.globalFrameOffset, chunk.isLast ? " last" : "");
                   return 0;
                 }};
  c["dedup"] = {"<previous ids> <current ids> [--boundary-search n]  (ids comma-separated)", [](const Args& a) {
                  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--boundary-search"))
                    throw std::invalid_argument("two id lists expected");
                  const int search = a.size() == 4 ? static_cast<int>(integerArgument(a[3]))
                                                   : TdtConfig::defaultConfig().boundarySearchFrames;
                  auto [deduped, removed] =
                      TokenText::removeDuplicateTokenSequence(idList(a[0]), idList(a[1]), 12, search, AppLogger("ASR"));
                  std::printf("removed %d:", removed);
                  for (int id : deduped) std::printf(" %d", id);
                  std::printf("\n");
                  return 0;
                }};
  c["transcribe"] = {
      "<audio file>  (the v3 model set of the cache under $HOME: text, then one line per token)", [](const Args& a) {
        if (a.size() != 1) throw std::invalid_argument("one argument expected");
        AsrManager asr;
        asr.initialize(AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v3));
        const auto r = asr.transcribe(std::filesystem::path(a[0]), AudioSource::microphone);
        std::printf("%s\n", r.text.c_str());
        for (const auto& t : r.tokenTimings.value_or(std::vector<TokenTiming>{}))
          std::printf("%.3f %.3f %.3f %d \"%s\"\n", t.startTime, t.endTime, t.confidence, t.tokenId, t.token.c_str());
        return 0;
      }};
}

}  // namespace auralith::probe
