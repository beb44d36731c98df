#include "speech/foundation/audio/sample_sources.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/error.h"
#include "platform/core/files/mapped_file.h"
#include "platform/core/data/uuid.h"
#include "platform/media/decode/audio_file_reader.h"

namespace auralith {

namespace fs = std::filesystem;

void StreamingAudioSampleSource::copyRun(const float* samples, int64_t available, float* destination, int64_t offset,
                                         int64_t count) {
  if (count <= 0 || available <= 0) return;
  if (offset < 0) offset = 0;
  if (offset >= available) return;
  const int64_t n = std::min(available - offset, count);
  std::memcpy(destination, samples + offset, static_cast<size_t>(n) * sizeof(float));
}

void ArrayAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
  copyRun(samples_.data(), sampleCount(), destination, offset, count);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const platform::MappedFile> mapped,
                                                         fs::path file)
    : mappedData_(std::move(mapped)),
      fileURL_(std::move(file)),
      sampleCount_(static_cast<int64_t>(mappedData_->size() / floatStride)) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
  copyRun(reinterpret_cast<const float*>(mappedData_->data()), sampleCount_, destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const {
  std::error_code ignored;
  fs::remove(fileURL_, ignored);
}

namespace {
fs::path temporaryFolder() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? fs::path(t) : fs::path("/tmp");
}
}  // namespace

StreamingAudioSourceFactory::Result StreamingAudioSourceFactory::makeDiskBackedSource(const fs::path& url,
                                                                                      int targetSampleRate) const {
  const auto start = std::chrono::steady_clock::now();
  const fs::path file = temporaryFolder() / ("auralith-streaming-" + platform::randomUuid() + ".raw");
  std::FILE* handle = nullptr;
  bool created = false;
  try {
    platform::AudioFileReader reader(url, {targetSampleRate, 1});
    if (!reader.hasAudio())
      throw platform::Error(platform::AudioFileReaderCode::cannotRead, url.string() + " has no audio track");
    handle = std::fopen(file.c_str(), "wbx");
    if (!handle)
      throw StreamingAudioError::processingFailed("Failed to create temporary audio buffer at " + file.string());
    created = true;
    logger_.debug("Streaming conversion " + std::to_string(static_cast<double>(reader.sourceSampleRate())) + "Hz×" +
                  std::to_string(reader.sourceChannels()) + "ch → " +
                  std::to_string(static_cast<double>(targetSampleRate)) + "Hz×1ch");
    int64_t written = 0;
    try {
      platform::AudioChunk chunk;
      while (reader.read(chunk)) {
        if (std::fwrite(chunk.samples.data(), sizeof(float), chunk.samples.size(), handle) != chunk.samples.size())
          throw platform::Error::fromErrno(errno, "Could not write " + file.string());
        written += static_cast<int64_t>(chunk.samples.size());
      }
    } catch (const StreamingAudioError&) {
      throw;
    } catch (const std::exception& e) {
      logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
      throw;
    }
    std::FILE* h = std::exchange(handle, nullptr);
    if (std::fflush(h) != 0 || std::fclose(h) != 0)
      throw platform::Error::fromErrno(errno, "Could not write " + file.string());
    logger_.debug("Streaming audio temp file size=" + std::to_string(fs::file_size(file)) + " bytes");
    logger_.debug("Streaming audio total samples=" + std::to_string(written));
    DiskBackedAudioSampleSource source(std::make_shared<platform::MappedFile>(file), file);
    if (source.sampleCount() != written)
      logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                      ", tracked=" + std::to_string(written) + "); continuing");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {std::move(source), seconds};
  } catch (const std::exception& e) {
    if (handle) std::fclose(handle);
    // The temporary file is ours: a failed conversion leaves nothing behind.
    if (created) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
    if (dynamic_cast<const StreamingAudioError*>(&e)) throw;
    logger_.error(std::string("Streaming audio source creation failed: ") + e.what());
    throw StreamingAudioError::processingFailed(std::string("Streaming audio source creation failed: ") + e.what());
  }
}

}  // namespace auralith
