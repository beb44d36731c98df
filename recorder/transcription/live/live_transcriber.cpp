#include "recorder/transcription/live/live_transcriber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/core/serial_queue.h"
#include "platform/media/pcm_resampler.h"
#include "recorder/transcription/engine/parakeet_engine.h"

namespace recorder {

namespace {

// Chunk jobs only wait and hand results on; one queue serves every transcriber, so a job never
// outlives the executor it resumes on.
platform::SerialQueue& jobQueue() {
  static auto* queue = new platform::SerialQueue("reelhouse.transcriber.jobs", platform::QualityOfService::UserInitiated);
  return *queue;
}

int64_t shiftedMs(double base, int64_t value) {
  const double ms = std::round(base + static_cast<double>(value));
  return ms > 0 ? static_cast<int64_t>(ms) : 0;
}

TranscriptWord shifted(const TranscriptWord& w, double byMs) {
  return {w.text, shiftedMs(byMs, w.startMs), shiftedMs(byMs, w.endMs), shiftedMs(byMs, w.timestampMs), w.confidence};
}

}  // namespace

struct LiveTranscriber::Core {
  explicit Core(ParakeetEngine& e) : engine(e) {}

  ParakeetEngine& engine;
  platform::SerialQueue queue{"reelhouse.transcriber", platform::QualityOfService::UserInitiated};
  std::atomic<float> gain{1.0f};
  std::atomic<int64_t> durationMs{0};

  // On `queue` only.
  platform::MediaTime sessionStart = platform::MediaTime::invalid();
  std::optional<platform::PcmConverter> converter;
  std::optional<double> streamStartMs;
  int64_t totalSamples = 0;
  std::vector<float> pending;
  int64_t pendingFrom = 0;
  std::optional<platform::TaskHandle<>> chain;

  std::mutex chunksLock;
  std::vector<Chunk> chunks;  // in landing order

  void ingest(const platform::SampleBuffer& sample, const std::weak_ptr<Core>& self);
  void submit(std::vector<float> samples, double startMs, const std::weak_ptr<Core>& self);
  double pendingStartMs() const {
    return streamStartMs.value_or(0) + static_cast<double>(pendingFrom) / 16000.0 * 1000.0;
  }
  // Waits for the chunk before it, recognises this one and lands it.
  static platform::Task<> chunkJob(std::optional<platform::TaskHandle<>> previous, std::weak_ptr<Core> weak,
                                   ParakeetEngine& engine, std::vector<float> samples, double startMs);
  void landed(Chunk chunk) {
    std::lock_guard lock(chunksLock);
    chunks.push_back(std::move(chunk));
  }
};

platform::Task<> LiveTranscriber::Core::chunkJob(std::optional<platform::TaskHandle<>> previous, std::weak_ptr<Core> weak,
                                                ParakeetEngine& engine, std::vector<float> samples, double startMs) {
  if (previous) co_await previous->value();
  std::vector<TranscriptWord> words = co_await engine.transcribe(samples, startMs);
  if (auto core = weak.lock()) core->landed({startMs, std::move(samples), std::move(words)});
}

void LiveTranscriber::Core::submit(std::vector<float> samples, double startMs, const std::weak_ptr<Core>& self) {
  chain = platform::spawn(jobQueue(), chunkJob(chain, self, engine, std::move(samples), startMs));
}

void LiveTranscriber::Core::ingest(const platform::SampleBuffer& sample, const std::weak_ptr<Core>& self) {
  const auto& payload = sample.audioPayload();
  if (!payload || payload->frameCount() == 0) return;
  // A microphone can change its format during a take (another device, another rate): the
  // converter follows it.
  if (!converter || !(converter->inputFormat() == payload->format)) {
    try {
      converter.emplace(payload->format, 16000, 1);
    } catch (const std::exception&) {
      converter.reset();
      return;
    }
  }
  const double ms = (sample.presentationTime() - sessionStart).seconds() * 1000.0;
  if (!streamStartMs) streamStartMs = ms;
  const double expected = *streamStartMs + static_cast<double>(totalSamples) / 16000.0 * 1000.0;
  const auto gap = static_cast<int64_t>((ms - expected) / 1000.0 * 16000.0);
  if (gap > gapSamples) {
    pending.insert(pending.end(), static_cast<size_t>(gap), 0.0f);
    totalSamples += gap;
  }
  std::vector<float> out;
  try {
    out = converter->convert(*payload);
  } catch (const std::exception&) {
    return;
  }
  if (out.empty()) return;
  const float g = gain.load();
  if (g != 1.0f)
    for (float& x : out) x = std::min(std::max(x * g, -1.0f), 1.0f);
  pending.insert(pending.end(), out.begin(), out.end());
  totalSamples += static_cast<int64_t>(out.size());
  if (static_cast<int64_t>(pending.size()) >= chunkSamples) {
    const int64_t cut = quietestCut(pending);
    std::vector<float> head(pending.begin(), pending.begin() + cut);
    const double startMs = pendingStartMs();
    pending.erase(pending.begin(), pending.begin() + cut);
    pendingFrom += cut;
    submit(std::move(head), startMs, self);
  }
}

LiveTranscriber::LiveTranscriber(ParakeetEngine& engine) : core_(std::make_shared<Core>(engine)) {}

LiveTranscriber::~LiveTranscriber() = default;

TranscriberFactory LiveTranscriber::factory() {
  return [] { return std::make_unique<LiveTranscriber>(ParakeetEngine::shared()); };
}

void LiveTranscriber::setGain(float gain) { core_->gain = gain; }

void LiveTranscriber::begin(platform::MediaTime at) {
  core_->queue.async([weak = std::weak_ptr<Core>(core_), at] {
    if (auto core = weak.lock()) core->sessionStart = at;
  });
}

void LiveTranscriber::append(const platform::SampleBuffer& sample) {
  core_->queue.async([weak = std::weak_ptr<Core>(core_), sample] {
    if (auto core = weak.lock()) core->ingest(sample, weak);
  });
}

int64_t LiveTranscriber::durationMs() const { return core_->durationMs.load(); }

platform::Task<std::vector<TranscriptWord>> LiveTranscriber::finish() {
  std::shared_ptr<Core> core = core_;
  co_await platform::resumeOn(core->queue);
  if (!core->pending.empty()) {
    const double startMs = core->pendingStartMs();
    core->pendingFrom += static_cast<int64_t>(core->pending.size());
    core->submit(std::exchange(core->pending, {}), startMs, core);
  }
  core->durationMs = static_cast<int64_t>(
      std::round(core->streamStartMs.value_or(0) + static_cast<double>(core->totalSamples) / 16000.0 * 1000.0));
  const std::optional<platform::TaskHandle<>> chain = core->chain;
  co_await platform::resumeOn(jobQueue());
  if (chain) co_await chain->value();

  std::vector<Chunk> chunks;
  {
    std::lock_guard lock(core->chunksLock);
    chunks = core->chunks;
  }
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.startMs < b.startMs; });
  std::vector<TranscriptWord> words;
  for (const Chunk& c : chunks)
    for (const TranscriptWord& w : c.words) words.push_back(shifted(w, c.startMs));
  co_return words;
}

platform::Task<std::vector<TranscriptWord>> LiveTranscriber::alignedWords() { co_return std::vector<TranscriptWord>{}; }

int64_t LiveTranscriber::quietestCut(const std::vector<float>& pending) {
  int64_t best = -1;
  float bestEnergy = std::numeric_limits<float>::max();
  for (int64_t start = quietFirst; start <= quietLast; start += quietStep) {
    float energy = 0;
    for (int64_t i = start; i < start + quietWindow; ++i) energy += pending[static_cast<size_t>(i)] * pending[static_cast<size_t>(i)];
    if (energy < bestEnergy) {
      bestEnergy = energy;
      best = start;
    }
  }
  return best < 0 ? chunkSamples : best + quietWindow / 2;
}

}  // namespace recorder
