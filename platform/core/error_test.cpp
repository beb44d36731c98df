#include "platform/core/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace platform {
namespace {

// What peers match on: the domain text and the number of one code of every domain.
TEST(ErrorCodesTest, EveryDomainKeepsItsTextAndCodesRoundTripThroughAnError) {
  struct Row {
    ErrorCode code;
    const char* domain;
    int number;
  } rows[] = {
      {PosixCode{EEXIST}, "POSIX", EEXIST},
      {X11Code::noDisplay, "X11", 1},
      {X11Code::grabFailed, "X11", 3},
      {PulseAudioCode::access, "PulseAudio", 1},
      {PulseAudioCode::internal, "PulseAudio", 10},
      {V4L2Code::noDevice, "V4L2", ENODEV},
      {V4L2Code{EACCES}, "V4L2", EACCES},
      {SecretServiceCode::noSessionBus, "SecretService", 1},
      {HttpClientCode::couldNotResolveHost, "HttpClient", 6},
      {PcmResamplerCode::conversionFailed, "PcmResampler", 2},
      {VoiceIsolationCode::cannotStart, "VoiceIsolation", 1},
      {PngCode::notBgra, "PNG", 4},
      {JpegCode::encodingFailed, "JPEG", 2},
      {MediaFileCode::cannotWrite, "MediaFile", 4},
      {AudioFileReaderCode::cutShort, "AudioFileReader", 5},
      {MovieReaderCode::nothingToRead, "MovieReader", 2},
      {FrameGrabberCode::cannotRead, "FrameGrabber", 1},
      {AssetWriterCode::cannotWrite, "AssetWriter", 2},
      {Sha256Code::finalFailed, "SHA256", 3},
      {VisionCode::cannotLoadModel, "Vision", 1},
      {MultiArrayCode::outOfMemory, "MultiArray", 2},
      {ModelCode::predictionFailed, "Model", 4},
      {JsonCode::nonFiniteNumber, "JSON", 1},
      {ThreadingCode::contractBroken, "Threading", 1},
      {FileCode::readCorruptFile, "File", 259},
      {SpeakerCode::malformed, "Speaker", 1},
      {PipelineTimingsCode::missingNumber, "PipelineTimings", 2},
      {ANEOptimizerCode::notFloat32, "ANEOptimizer", -3},
      {ANEMemoryErrorCode::unsupportedDataType, "ANEMemoryError", 3},
      {ASRErrorCode::processingFailed, "ASRError", 1},
      {AsrModelsErrorCode::modelCompilationFailed, "AsrModelsError", 4},
      {AudioConverterErrorCode::failedToCreateSourceFormat, "AudioConverterError", 6},
      {AudioStreamErrorCode::invalidChunkDuration, "AudioStreamError", 3},
      {StreamingAudioErrorCode::processingFailed, "StreamingAudioError", 1},
      {StreamingAsrErrorCode::bufferOverflow, "StreamingAsrError", 7},
      {VadErrorCode::modelLoadingFailed, "VadError", 3},
      {DiarizerErrorCode::invalidArrayBounds, "DiarizerError", 8},
      {OfflineDiarizationErrorCode::noSpeechDetected, "OfflineDiarizationError", 6},
      {CancellationErrorCode::cancelled, "CancellationError", 1},
      {HuggingFaceDownloadErrorCode::invalidResponse, "HuggingFaceDownloadError", 4},
      {ModelRegistryCode::invalidURL, "ModelRegistry", 1},
      {AssetDownloaderCode{404}, "AssetDownloader", 404},
      {ReelhouseCode::recorderGone, "Reelhouse", 4},
      {TakeCode::noScreenFile, "Take", 1},
      {FilmstripCode::encodingFailed, "Filmstrip", 6},
      {ScreenshotCode::unusableScale, "Screenshot", 1},
      {NativeAlignerCode::wrongType, "NativeAligner", 2},
      {LiveShareCode::noStatus, "LiveShare", 0},
      {LiveShareCode{503}, "LiveShare", 503},
      {OutputCode::sameAsInput, "output", 1},
      {DiarizeCode::noAudio, "diarize", 1},
      {VoxmendCode::absurdLead, "Voxmend", 6},
      {FloatFileCode::notFloatFile, "FloatFile", 1},
      {HeadfinderCode::cannotWrite, "headfinder", 2},
  };
  std::set<ErrorDomain> covered;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.domain);
    const Error e(row.code, "what happened");
    EXPECT_EQ(e.domain(), row.domain);
    EXPECT_EQ(e.code(), row.number);
    EXPECT_EQ(e.message(), "what happened");
    EXPECT_STREQ(e.what(), "what happened");
    EXPECT_TRUE(e.is(row.code));
    covered.insert(e.errorDomain());
  }
  EXPECT_EQ(static_cast<int>(covered.size()), kErrorDomainCount) << "a domain has no row";

  std::set<std::string_view> names;
  for (int d = 0; d < kErrorDomainCount; ++d) names.insert(domainName(static_cast<ErrorDomain>(d)));
  EXPECT_EQ(static_cast<int>(names.size()), kErrorDomainCount) << "two domains share a text";
  EXPECT_EQ(names.count(""), 0u);
}

TEST(ErrorCodesTest, TheSameNumberInAnotherDomainIsAnotherError) {
  const Error e(X11Code::noDisplay, "x");
  EXPECT_FALSE(e.is(TakeCode::noScreenFile));  // also 1
  EXPECT_FALSE(e.is(X11Code::grabFailed));
}

TEST(ErrorCodesTest, FromErrnoIsThePosixDomainWithTheSystemText) {
  const Error e = Error::fromErrno(ENOENT, "Could not open /x");
  EXPECT_TRUE(e.is(PosixCode{ENOENT}));
  EXPECT_EQ(e.domain(), "POSIX");
  EXPECT_EQ(e.message(), std::string("Could not open /x: ") + std::strerror(ENOENT));
}

}  // namespace
}  // namespace platform
