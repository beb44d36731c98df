// Every error domain of the system and each domain's codes. A domain's text is what status lines,
// HTTP error objects and the tools' error lines show, and a code's number is what they show with
// it, so neither changes once given. `platform::Error` is built from one of these codes.
// Domains whose numbers come from elsewhere (errno, the sound server, libcurl, GLib, HTTP) name
// the codes this system raises itself and carry any other number of theirs unchanged.
#pragma once

#include <cerrno>
#include <string_view>

namespace platform {

enum class ErrorDomain {
  posix,
  x11,
  pulseAudio,
  v4l2,
  secretService,
  httpClient,
  pcmResampler,
  voiceIsolation,
  png,
  jpeg,
  mediaFile,
  audioFileReader,
  movieReader,
  frameGrabber,
  assetWriter,
  sha256,
  vision,
  multiArray,
  model,
  json,
  threading,
  // speech
  file,
  speaker,
  pipelineTimings,
  aneOptimizer,
  aneMemory,
  asr,
  asrModels,
  audioConverter,
  audioStream,
  streamingAudio,
  streamingAsr,
  vad,
  diarizer,
  offlineDiarization,
  cancellation,
  huggingFaceDownload,
  modelRegistry,
  assetDownloader,
  // recorder
  reelhouse,
  take,
  filmstrip,
  screenshot,
  nativeAligner,
  liveShare,
  // tools
  output,
  diarize,
  voxmend,
  floatFile,
  headfinder,  // the last: the count follows from it
};
inline constexpr int kErrorDomainCount = static_cast<int>(ErrorDomain::headfinder) + 1;

constexpr std::string_view domainName(ErrorDomain domain) {
  switch (domain) {
    case ErrorDomain::posix: return "POSIX";
    case ErrorDomain::x11: return "X11";
    case ErrorDomain::pulseAudio: return "PulseAudio";
    case ErrorDomain::v4l2: return "V4L2";
    case ErrorDomain::secretService: return "SecretService";
    case ErrorDomain::httpClient: return "HttpClient";
    case ErrorDomain::pcmResampler: return "PcmResampler";
    case ErrorDomain::voiceIsolation: return "VoiceIsolation";
    case ErrorDomain::png: return "PNG";
    case ErrorDomain::jpeg: return "JPEG";
    case ErrorDomain::mediaFile: return "MediaFile";
    case ErrorDomain::audioFileReader: return "AudioFileReader";
    case ErrorDomain::movieReader: return "MovieReader";
    case ErrorDomain::frameGrabber: return "FrameGrabber";
    case ErrorDomain::assetWriter: return "AssetWriter";
    case ErrorDomain::sha256: return "SHA256";
    case ErrorDomain::vision: return "Vision";
    case ErrorDomain::multiArray: return "MultiArray";
    case ErrorDomain::model: return "Model";
    case ErrorDomain::json: return "JSON";
    case ErrorDomain::threading: return "Threading";
    case ErrorDomain::file: return "File";
    case ErrorDomain::speaker: return "Speaker";
    case ErrorDomain::pipelineTimings: return "PipelineTimings";
    case ErrorDomain::aneOptimizer: return "ANEOptimizer";
    case ErrorDomain::aneMemory: return "ANEMemoryError";
    case ErrorDomain::asr: return "ASRError";
    case ErrorDomain::asrModels: return "AsrModelsError";
    case ErrorDomain::audioConverter: return "AudioConverterError";
    case ErrorDomain::audioStream: return "AudioStreamError";
    case ErrorDomain::streamingAudio: return "StreamingAudioError";
    case ErrorDomain::streamingAsr: return "StreamingAsrError";
    case ErrorDomain::vad: return "VadError";
    case ErrorDomain::diarizer: return "DiarizerError";
    case ErrorDomain::offlineDiarization: return "OfflineDiarizationError";
    case ErrorDomain::cancellation: return "CancellationError";
    case ErrorDomain::huggingFaceDownload: return "HuggingFaceDownloadError";
    case ErrorDomain::modelRegistry: return "ModelRegistry";
    case ErrorDomain::assetDownloader: return "AssetDownloader";
    case ErrorDomain::reelhouse: return "Reelhouse";
    case ErrorDomain::take: return "Take";
    case ErrorDomain::filmstrip: return "Filmstrip";
    case ErrorDomain::screenshot: return "Screenshot";
    case ErrorDomain::nativeAligner: return "NativeAligner";
    case ErrorDomain::liveShare: return "LiveShare";
    case ErrorDomain::output: return "output";
    case ErrorDomain::diarize: return "diarize";
    case ErrorDomain::voxmend: return "Voxmend";
    case ErrorDomain::floatFile: return "FloatFile";
    case ErrorDomain::headfinder: return "headfinder";
  }
  return {};
}

// Each code enum names its domain through `domainOf`, which is how an error finds its domain.
#define ORVANTA_ERROR_CODES(Domain, Codes)                              \
  enum class Codes : int;                                               \
  constexpr ErrorDomain domainOf(Codes) { return ErrorDomain::Domain; } \
  enum class Codes : int

// errno values.
ORVANTA_ERROR_CODES(posix, PosixCode){};

ORVANTA_ERROR_CODES(x11, X11Code){
    noDisplay = 1,          // the display cannot be opened
    unsupportedPixels = 2,  // the display's pixels are not 32-bit BGR
    grabFailed = 3,         // the grab cannot be set up or the connection was lost
};

// The sound server's error numbers (PA_ERR_…).
ORVANTA_ERROR_CODES(pulseAudio, PulseAudioCode){
    access = 1,
    invalid = 3,
    noEntity = 5,
    internal = 10,
};

// errno values.
ORVANTA_ERROR_CODES(v4l2, V4L2Code){
    noDevice = ENODEV,
    notSupported = ENOTSUP,
};

// Else GLib's error code.
ORVANTA_ERROR_CODES(secretService, SecretServiceCode){
    noSessionBus = 1,
};

// libcurl's result codes (CURLE_…).
ORVANTA_ERROR_CODES(httpClient, HttpClientCode){
    failedInit = 2,
    couldNotResolveHost = 6,
    writeError = 23,
};

ORVANTA_ERROR_CODES(pcmResampler, PcmResamplerCode){
    cannotSetUp = 1,
    conversionFailed = 2,
};

ORVANTA_ERROR_CODES(voiceIsolation, VoiceIsolationCode){
    cannotStart = 1,
    processingFailed = 2,
};

ORVANTA_ERROR_CODES(png, PngCode){
    cannotCreateEncoder = 1,
    encodingFailed = 2,
    noPixels = 3,
    notBgra = 4,
};

ORVANTA_ERROR_CODES(jpeg, JpegCode){
    cannotCreateEncoder = 1,
    encodingFailed = 2,
};

ORVANTA_ERROR_CODES(mediaFile, MediaFileCode){
    cannotRead = 1,
    noVideoTrack = 2,
    cannotConvert = 3,
    cannotWrite = 4,
};

ORVANTA_ERROR_CODES(audioFileReader, AudioFileReaderCode){
    cannotRead = 1,     // no such file, not media, or no audio track
    cannotConvert = 3,  // no conversion to the asked format
    readFailed = 4,
    cutShort = 5,  // the file ends before its own length
};

ORVANTA_ERROR_CODES(movieReader, MovieReaderCode){
    cannotRead = 1,
    nothingToRead = 2,
    cannotConvert = 3,
};

ORVANTA_ERROR_CODES(frameGrabber, FrameGrabberCode){
    cannotRead = 1,
};

ORVANTA_ERROR_CODES(assetWriter, AssetWriterCode){
    cannotSetUp = 1,
    cannotWrite = 2,
};

ORVANTA_ERROR_CODES(sha256, Sha256Code){
    cannotStart = 1,
    updateFailed = 2,
    finalFailed = 3,
};

ORVANTA_ERROR_CODES(vision, VisionCode){
    cannotLoadModel = 1,
};

ORVANTA_ERROR_CODES(multiArray, MultiArrayCode){
    invalidShape = 1,
    outOfMemory = 2,
};

ORVANTA_ERROR_CODES(model, ModelCode){
    runtimeUnavailable = 1,
    invalidModel = 2,  // missing, unreadable, or with a feature type the runtime cannot pass
    inputMismatch = 3,
    predictionFailed = 4,
};

ORVANTA_ERROR_CODES(json, JsonCode){
    nonFiniteNumber = 1,
};

// A call made where its threading contract forbids it (it would deadlock or corrupt state).
ORVANTA_ERROR_CODES(threading, ThreadingCode){
    contractBroken = 1,
};

// The file codes the model loaders' callers know.
ORVANTA_ERROR_CODES(file, FileCode){
    noSuchFile = 4,
    readCorruptFile = 259,
};

ORVANTA_ERROR_CODES(speaker, SpeakerCode){
    malformed = 1,
};

ORVANTA_ERROR_CODES(pipelineTimings, PipelineTimingsCode){
    notAnObject = 1,
    missingNumber = 2,
};

ORVANTA_ERROR_CODES(aneOptimizer, ANEOptimizerCode){
    allocationFailed = -1,
    viewOutOfBounds = -2,
    notFloat32 = -3,
};

ORVANTA_ERROR_CODES(aneMemory, ANEMemoryErrorCode){
    allocationFailed = 1,
    invalidShape,
    unsupportedDataType,
};

ORVANTA_ERROR_CODES(asr, ASRErrorCode){
    processingFailed = 1, unsupportedPlatform, notInitialized,
    invalidAudioData,     modelLoadFailed,     modelCompilationFailed,
};

ORVANTA_ERROR_CODES(asrModels, AsrModelsErrorCode){
    modelNotFound = 1,
    downloadFailed,
    loadingFailed,
    modelCompilationFailed,
};

ORVANTA_ERROR_CODES(audioConverter, AudioConverterErrorCode){
    conversionFailed = 1, sampleBufferCopyFailed,    failedToCreateConverter,
    failedToCreateBuffer, sampleBufferFormatMissing, failedToCreateSourceFormat,
};

ORVANTA_ERROR_CODES(audioStream, AudioStreamErrorCode){
    bufferTooSmall = 1,
    invalidChunkSkip,
    invalidChunkDuration,
};

ORVANTA_ERROR_CODES(streamingAudio, StreamingAudioErrorCode){
    processingFailed = 1,
};

ORVANTA_ERROR_CODES(streamingAsr, StreamingAsrErrorCode){
    streamAlreadyExists = 1, audioBufferProcessingFailed, audioConversionFailed,
    modelProcessingFailed,   invalidConfiguration,        modelsNotLoaded,
    bufferOverflow,
};

ORVANTA_ERROR_CODES(vad, VadErrorCode){
    modelProcessingFailed = 1,
    notInitialized,
    modelLoadingFailed,
};

ORVANTA_ERROR_CODES(diarizer, DiarizerErrorCode){
    processingFailed = 1,      notInitialized,   modelDownloadFailed,    modelCompilationFailed,
    embeddingExtractionFailed, invalidAudioData, memoryAllocationFailed, invalidArrayBounds,
};

ORVANTA_ERROR_CODES(offlineDiarization, OfflineDiarizationErrorCode){
    modelNotLoaded = 1, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, noSpeechDetected,
};

ORVANTA_ERROR_CODES(cancellation, CancellationErrorCode){
    cancelled = 1,
};

ORVANTA_ERROR_CODES(huggingFaceDownload, HuggingFaceDownloadErrorCode){
    rateLimited = 1,
    downloadFailed,
    modelNotFound,
    invalidResponse,
};

ORVANTA_ERROR_CODES(modelRegistry, ModelRegistryCode){
    invalidURL = 1,
};

// Else the HTTP status of the answer.
ORVANTA_ERROR_CODES(assetDownloader, AssetDownloaderCode){};

ORVANTA_ERROR_CODES(reelhouse, ReelhouseCode){
    displayNotFound = 1, cannotOpenTakeFiles = 2, screenNotFinalized = 3, recorderGone = 4,
    screenStopped = 5,    // a running screen stream stopped by itself
    cameraAccessOff = 6,  // the video devices do not open for this user
    noCamera = 7,         // no camera is connected
    cameraSuspended = 8,  // the chosen camera is off (a closed lid)
    deviceFailed = 9,     // a camera or microphone did not start, or stopped
    noMicrophone = 10,
};

ORVANTA_ERROR_CODES(take, TakeCode){
    noScreenFile = 1,
};

ORVANTA_ERROR_CODES(filmstrip, FilmstripCode){
    noVideo = 1,
    noPosterFrame = 4,
    cannotCreateEncoder = 5,
    encodingFailed = 6,
};

ORVANTA_ERROR_CODES(screenshot, ScreenshotCode){
    unusableScale = 1,
};

ORVANTA_ERROR_CODES(nativeAligner, NativeAlignerCode){
    wrongShape = 1,
    wrongType = 2,
};

// Else the HTTP status of the share server's answer.
ORVANTA_ERROR_CODES(liveShare, LiveShareCode){
    noStatus = 0,  // the request was not made, or the answer is unusable
};

ORVANTA_ERROR_CODES(output, OutputCode){
    sameAsInput = 1,
};

ORVANTA_ERROR_CODES(diarize, DiarizeCode){
    noAudio = 1,
};

ORVANTA_ERROR_CODES(voxmend, VoxmendCode){
    noMicrophone = 1, processingFailed = 3,
    absurdLead = 6,  // the track starts implausibly late in the file
};

ORVANTA_ERROR_CODES(floatFile, FloatFileCode){
    notFloatFile = 1,
};

ORVANTA_ERROR_CODES(headfinder, HeadfinderCode){
    cannotWrite = 2,
};

#undef ORVANTA_ERROR_CODES

// A domain and one of its codes, made only from a code enum above.
struct ErrorCode {
  template <class Code>
  requires requires(Code c) { domainOf(c); }
  constexpr ErrorCode(Code c) : domain(domainOf(c)), value(static_cast<int>(c)) {}  // NOLINT: implicit by design

  ErrorDomain domain;
  int value;
};

}  // namespace platform
