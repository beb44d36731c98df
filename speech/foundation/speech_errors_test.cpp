// The package's errors are platform errors: a handler of platform::Error sees their domain and
// code, and their texts stay what they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/core/error.h"
#include "speech/foundation/asr/asr_types.h"
#include "speech/foundation/audio/audio_converter.h"
#include "speech/foundation/audio/audio_stream.h"
#include "speech/foundation/audio/sample_sources.h"
#include "speech/foundation/memory/ane_memory.h"
#include "speech/foundation/memory/diarizer_error.h"
#include "speech/foundation/models/asset_downloader.h"
#include "speech/foundation/models/download_utils.h"
#include "speech/foundation/models/model_registry.h"
#include "speech/foundation/vad/vad_manager.h"

namespace auralith {
namespace {

TEST(SpeechErrorsTest, CaughtAsPlatformErrorsTheyCarryTheirDomainCodeAndText) {
  struct Row {
    const char* name;
    std::function<void()> raise;
    const char* domain;
    int code;
    std::string text;
  } rows[] = {
      {"ASRError", [] { throw ASRError::invalidAudioData(); }, "ASRError", 4,
       "Invalid audio data provided. Must be at least 1 second of 16kHz audio."},
      {"AudioStreamError", [] { throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip); }, "AudioStreamError",
       2, "AudioStreamError"},
      {"AudioConverterError", [] { throw AudioConverterError::failedToCreateConverter(); }, "AudioConverterError", 3,
       "Failed to create audio converter"},
      {"StreamingAudioError", [] { throw StreamingAudioError::processingFailed("no disk"); }, "StreamingAudioError", 1,
       "Processing failed: no disk"},
      {"VadError", [] { throw VadError::notInitialized(); }, "VadError", 2, "VAD system not initialized"},
      {"HuggingFaceDownloadError", [] { throw DownloadUtils::HuggingFaceDownloadError::modelNotFound("a/b", 404); },
       "HuggingFaceDownloadError", 3, "Model file not found: a/b"},
      {"ModelRegistry::Error", [] { throw ModelRegistry::Error("::"); }, "ModelRegistry", 1,
       "Invalid URL construction: ::"},
      {"AssetDownloader::Error", [] { throw AssetDownloader::Error("the vocabulary", 503); }, "AssetDownloader", 503,
       "Unexpected response (status 503) while downloading the vocabulary"},
      {"ANEMemoryError",
       [] { throw ANEMemoryUtils::ANEMemoryError(ANEMemoryUtils::ANEMemoryError::Kind::invalidShape); },
       "ANEMemoryError", 2, "ANEMemoryError.invalidShape"},
      {"DiarizerError", [] { throw DiarizerError::processingFailed("late"); }, "DiarizerError", 1,
       "Processing failed: late"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.domain(), row.domain);
      EXPECT_EQ(e.code(), row.code);
      EXPECT_EQ(e.what(), row.text);
      EXPECT_EQ(e.message(), row.text);
    }
  }
}

TEST(SpeechErrorsTest, TheirKindsAndStatusesStayReadableByType) {
  try {
    throw AssetDownloader::Error("the vocabulary", 404);
  } catch (const AssetDownloader::Error& e) {
    EXPECT_EQ(e.statusCode(), 404);
    EXPECT_EQ(e.description(), "the vocabulary");
  }
  const auto hub = DownloadUtils::HuggingFaceDownloadError::rateLimited(429, "slow down");
  EXPECT_EQ(hub.kind(), DownloadUtils::HuggingFaceDownloadError::Kind::rateLimited);
  EXPECT_EQ(hub.statusCode(), 429);
  EXPECT_EQ(ASRError::modelLoadFailed().kind(), ASRError::Kind::modelLoadFailed);
  EXPECT_EQ(DiarizerError::invalidArrayBounds().kind(), DiarizerError::Kind::invalidArrayBounds);
}

}  // namespace
}  // namespace auralith
