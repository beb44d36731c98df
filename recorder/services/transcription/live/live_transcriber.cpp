#include "recorder/services/transcription/live/live_transcriber.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/error.h"
#include "platform/media/audio/pcm_resampler.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"

namespace recorder {

namespace {

// Chunk jobs only wait and hand results on; one queue serves every transcriber, so a job never
// outlives the executor it resumes on.
platform::SerialQueue& jobQueue() {
  static auto* queue =
      new platform::SerialQueue("reelhouse.transcriber.jobs", platform::QualityOfService::UserInitiated);
  return *queue;
}
platform::SerialQueue& alignQueue() {
  static auto* queue = new platform::SerialQueue("reelhouse.transcriber.align", platform::QualityOfService::Utility);
  return *queue;
}

int64_t shiftedMs(double base, int64_t value) {
  const double ms = std::round(base + static_cast<double>(value));
  return ms > 0 ? static_cast<int64_t>(ms) : 0;
}

TranscriptWord shifted(const TranscriptWord& w, double byMs) {
  return {w.text, shiftedMs(byMs, w.startMs), shiftedMs(byMs, w.endMs), shiftedMs(byMs, w.timestampMs), w.confidence};
}

// Chunk audio kept for the whole-stream fallback alone, as 16-bit samples in an unnamed
// temporary file: the system removes it when it is closed or the process ends, however it ends.
// Throws platform::Error when the file cannot be made, written or read.
class SpilledAudio {
 public:
  LiveTranscriber::Chunk::Spilled append(const std::vector<float>& samples) {
    if (!file_) {
      file_.reset(std::tmpfile());
      if (!file_) throw platform::Error::fromErrno(errno, "no temporary file for the transcriber's audio");
    }
    std::vector<int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(),
                   [](float x) { return static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * kFullScale)); });
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 ||
        std::fwrite(out.data(), sizeof(int16_t), out.size(), file_.get()) != out.size())
      throw platform::Error::fromErrno(errno, "the transcriber's audio could not be written to its temporary file");
    const LiveTranscriber::Chunk::Spilled at{size_, static_cast<int64_t>(out.size())};
    size_ += at.count;
    return at;
  }

  std::vector<float> read(LiveTranscriber::Chunk::Spilled at) {
    std::vector<int16_t> in(static_cast<size_t>(at.count));
    if (!file_ || std::fseek(file_.get(), static_cast<long>(at.at * 2), SEEK_SET) != 0 ||
        std::fread(in.data(), sizeof(int16_t), in.size(), file_.get()) != in.size())
      throw platform::Error::fromErrno(errno, "the transcriber's audio could not be read back");
    std::vector<float> out(in.size());
    std::transform(in.begin(), in.end(), out.begin(), [](int16_t x) { return static_cast<float>(x) / kFullScale; });
    return out;
  }

 private:
  static constexpr float kFullScale = 32767.0f;
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> file_;
  int64_t size_ = 0;  // samples written
};

}  // namespace

struct LiveTranscriber::Core {
  Core(ParakeetEngine& e, Aligner a) : engine(e), aligner(std::move(a)) {}

  ParakeetEngine& engine;
  const Aligner aligner;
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
  std::vector<Chunk> chunks;            // in landing order
  std::optional<std::string> noModel;   // why a chunk could not be recognised at all
  std::unique_ptr<SpilledAudio> spill;  // the audio of chunks no alignment with context reads

  void ingest(const platform::SampleBuffer& sample, const std::weak_ptr<Core>& self);
  void submit(std::vector<float> samples, double startMs, const std::weak_ptr<Core>& self);
  double pendingStartMs() const {
    return streamStartMs.value_or(0) + static_cast<double>(pendingFrom) / 16000.0 * 1000.0;
  }
  // Waits for the chunk before it, recognises this one and lands it.
  static platform::Task<> chunkJob(std::optional<platform::TaskHandle<>> previous, std::weak_ptr<Core> weak,
                                   ParakeetEngine& engine, std::vector<float> samples, double startMs);
  // Appends the chunk; its predecessor (when it has words) can now be aligned with context.
  void landed(Chunk chunk) {
    std::lock_guard lock(chunksLock);
    chunks.push_back(std::move(chunk));
    if (noModel) {
      // No transcript can come of this stream: its audio has no reader.
      for (Chunk& c : chunks) c.samples = std::vector<float>();
      return;
    }
    if (chunks.size() < 2) return;
    Chunk& previous = chunks[chunks.size() - 2];
    if (!previous.aligning && !previous.words.empty())
      previous.aligning = alignTask(chunks.size() - 2, chunks, aligner);
    // Every alignment that reads the chunk before the predecessor (its own and its two
    // neighbours') has now started.
    if (chunks.size() >= 3) spillSamples(chunks[chunks.size() - 3]);
  }
  // Under chunksLock: moves the chunk's samples out of memory into the spill.
  void spillSamples(Chunk& c) {
    if (c.samples.empty()) return;
    try {
      if (!spill) spill = std::make_unique<SpilledAudio>();
      c.spilled = spill->append(c.samples);
    } catch (const std::exception& e) {
      trace("Transcriber: the audio of the chunk @" + std::to_string(std::lround(c.startMs)) +
            " ms is lost to a whole-stream alignment: " + e.what());
    }
    c.samples = std::vector<float>();
  }
};

platform::Task<> LiveTranscriber::Core::chunkJob(std::optional<platform::TaskHandle<>> previous,
                                                 std::weak_ptr<Core> weak, ParakeetEngine& engine,
                                                 std::vector<float> samples, double startMs) {
  if (previous) co_await previous->value();
  std::vector<TranscriptWord> words;
  std::optional<std::string> noModel;
  try {
    std::vector<TranscriptWord> recognised = co_await engine.transcribe(samples, startMs);
    words = std::move(recognised);
  } catch (const NoTranscript& missing) {
    noModel = missing.what();
  }
  if (auto core = weak.lock()) {
    if (noModel) {
      std::lock_guard lock(core->chunksLock);
      core->noModel = noModel;
    }
    Chunk chunk;
    chunk.startMs = startMs;
    chunk.samples = std::move(samples);
    chunk.words = std::move(words);
    core->landed(std::move(chunk));
  }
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

LiveTranscriber::LiveTranscriber(ParakeetEngine& engine, Aligner aligner)
    : core_(std::make_shared<Core>(engine, aligner ? std::move(aligner) : Aligner(&WordAligner::align))) {}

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

int64_t LiveTranscriber::chunkSamplesHeld() const {
  std::lock_guard lock(core_->chunksLock);
  int64_t held = 0;
  for (const Chunk& c : core_->chunks) held += static_cast<int64_t>(c.samples.size());
  return held;
}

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
  const bool anyAudio = core->streamStartMs.has_value();
  co_await platform::resumeOn(jobQueue());
  if (chain) co_await chain->value();

  // Each chunk's start and words; its audio stays where it is.
  std::vector<std::pair<double, Words>> chunks;
  std::optional<std::string> noModel;
  {
    std::lock_guard lock(core->chunksLock);
    for (const Chunk& c : core->chunks) chunks.emplace_back(c.startMs, c.words);
    noModel = core->noModel;
  }
  if (noModel) throw NoTranscript(NoTranscript::Kind::noModel, *noModel);
  if (!anyAudio) throw NoTranscript(NoTranscript::Kind::noAudio, "no audio reached the transcriber");
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TranscriptWord> words;
  for (const auto& [startMs, chunkWords] : chunks)
    for (const TranscriptWord& w : chunkWords) words.push_back(shifted(w, startMs));
  co_return words;
}

namespace {

platform::Task<std::optional<LiveTranscriber::Words>> alignJob(LiveTranscriber::Aligner aligner,
                                                               LiveTranscriber::Words words, std::vector<float> audio,
                                                               size_t first, size_t last, double lead) {
  std::optional<LiveTranscriber::Words> aligned = co_await aligner(std::move(words), std::move(audio));
  if (!aligned || aligned->size() < last) co_return std::nullopt;
  LiveTranscriber::Words own;
  for (size_t i = first; i < last; ++i) own.push_back(shifted((*aligned)[i], -lead));
  co_return own;
}

}  // namespace

platform::TaskHandle<std::optional<LiveTranscriber::Words>> LiveTranscriber::alignTask(size_t i,
                                                                                       const std::vector<Chunk>& chunks,
                                                                                       const Aligner& aligner) {
  const Chunk& chunk = chunks[i];
  Words words;
  std::vector<float> audio;
  double lead = 0;
  if (i > 0) {
    const Chunk& p = chunks[i - 1];
    const size_t take = std::min(p.samples.size(), static_cast<size_t>(contextSamples));
    audio.assign(p.samples.end() - static_cast<std::ptrdiff_t>(take), p.samples.end());
    lead = static_cast<double>(take) / samplesPerMs;
    const double pDur = static_cast<double>(p.samples.size()) / samplesPerMs;
    for (const TranscriptWord& w : p.words)
      if (static_cast<double>(w.endMs) > pDur - lead) words.push_back(shifted(w, lead - pDur));
  }
  const size_t first = words.size();
  for (const TranscriptWord& w : chunk.words) words.push_back(shifted(w, lead));
  const size_t last = words.size();
  audio.insert(audio.end(), chunk.samples.begin(), chunk.samples.end());
  if (i + 1 < chunks.size()) {
    const Chunk& n = chunks[i + 1];
    const size_t take = std::min(n.samples.size(), static_cast<size_t>(contextSamples));
    audio.insert(audio.end(), n.samples.begin(), n.samples.begin() + static_cast<std::ptrdiff_t>(take));
    const double by = lead + static_cast<double>(chunk.samples.size()) / samplesPerMs;
    for (const TranscriptWord& w : n.words)
      if (static_cast<double>(w.startMs) < static_cast<double>(take) / samplesPerMs) words.push_back(shifted(w, by));
  }
  return platform::spawn(alignQueue(), alignJob(aligner, std::move(words), std::move(audio), first, last, lead));
}

platform::Task<std::vector<TranscriptWord>> LiveTranscriber::alignedWords() {
  std::shared_ptr<Core> core = core_;
  // The snapshot takes the stored chunks' audio, in memory and spilled: they keep none.
  std::vector<Chunk> snapshot;
  std::unique_ptr<SpilledAudio> spill;
  {
    std::lock_guard lock(core->chunksLock);
    for (size_t i = 0; i < core->chunks.size(); ++i)
      if (!core->chunks[i].aligning && !core->chunks[i].words.empty())
        core->chunks[i].aligning = alignTask(i, core->chunks, core->aligner);
    for (Chunk& c : core->chunks) {
      Chunk& taken = snapshot.emplace_back();
      taken.startMs = c.startMs;
      taken.words = c.words;
      taken.aligning = c.aligning;
      taken.samples = std::exchange(c.samples, {});
      taken.spilled = std::exchange(c.spilled, std::nullopt);
    }
    spill = std::move(core->spill);
  }
  const bool anyWords = std::any_of(snapshot.begin(), snapshot.end(), [](const Chunk& c) { return !c.words.empty(); });
  if (!anyWords) co_return Words{};

  Words out;
  bool complete = true;
  for (const Chunk& c : snapshot) {
    if (c.words.empty()) continue;
    if (!c.aligning) {
      complete = false;
      break;
    }
    const std::optional<Words> aligned = co_await c.aligning->value();
    if (!aligned) {
      complete = false;
      break;
    }
    for (const TranscriptWord& w : *aligned) out.push_back(shifted(w, c.startMs));
  }
  if (complete) co_return out;

  // One chunk could not be aligned: align the whole stream at once instead.
  const double base = snapshot.front().startMs;
  Words words;
  std::vector<float> audio;
  for (Chunk& c : snapshot) {
    for (const TranscriptWord& w : c.words) words.push_back(shifted(w, c.startMs - base));
    if (c.spilled) {
      // A chunk's audio is in memory or in the spill, never in both.
      try {
        c.samples = spill->read(*c.spilled);
      } catch (const std::exception& e) {
        trace(std::string("Transcriber: no whole-stream alignment: ") + e.what());
        co_return Words{};
      }
    } else if (c.samples.empty()) {
      co_return Words{};  // its audio was lost (traced) or given to an earlier request
    }
    audio.insert(audio.end(), c.samples.begin(), c.samples.end());
    c.samples = std::vector<float>();
  }
  std::optional<Words> whole = co_await core->aligner(std::move(words), std::move(audio));
  if (!whole) co_return Words{};
  Words result;
  for (const TranscriptWord& w : *whole) result.push_back(shifted(w, base));
  co_return result;
}

int64_t LiveTranscriber::quietestCut(const std::vector<float>& pending) {
  int64_t best = -1;
  float bestEnergy = std::numeric_limits<float>::max();
  for (int64_t start = quietFirst; start <= quietLast; start += quietStep) {
    float energy = 0;
    for (int64_t i = start; i < start + quietWindow; ++i)
      energy += pending[static_cast<size_t>(i)] * pending[static_cast<size_t>(i)];
    if (energy < bestEnergy) {
      bestEnergy = energy;
      best = start;
    }
  }
  return best < 0 ? chunkSamples : best + quietWindow / 2;
}

}  // namespace recorder
