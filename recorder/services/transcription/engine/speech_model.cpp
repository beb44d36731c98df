#include "recorder/services/transcription/engine/speech_model.h"

#include <algorithm>
#include <system_error>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/serial_queue.h"
#include "speech/recognition/asr_models.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {
platform::SerialQueue& measureQueue() {
  static platform::SerialQueue queue("reelhouse.speech-model", platform::QualityOfService::Utility);
  return queue;
}
}  // namespace

SpeechModel::SpeechModel(platform::Executor& main, std::function<fs::path()> cacheFolder)
    : main_(main), cacheFolder_(std::move(cacheFolder)), published_(Stage::checking()), life_(main) {
  if (!cacheFolder_)
    cacheFolder_ = [] { return auralith::AsrModels::defaultCacheDirectory(auralith::AsrModelVersion::v3); };
}

SpeechModel::~SpeechModel() = default;

SpeechModel& SpeechModel::shared() {
  static SpeechModel model(*platform::MainLoop::current());
  return model;
}

void SpeechModel::post(Stage stage) {
  platform::MainLoop* loop = platform::MainLoop::current();
  if (!loop) return;
  loop->async([stage = std::move(stage)] { shared().set(stage); });
}

void SpeechModel::set(Stage stage) {
  const bool downloading = stage.kind == Stage::Kind::downloading;
  published_.set(std::move(stage));
  if (!downloading) {
    poll_.reset();
  } else if (!poll_) {
    poll_ = std::make_unique<platform::QueueTimer>(main_.scheduleTimer(pollInterval, [this] { tick(); }));
  }
}

void SpeechModel::tick() {
  const Stage now = published_.get();
  if (now.kind != Stage::Kind::downloading) return;
  const int64_t floor = now.received;
  auto measured = life_.bindAsync([this, floor](int64_t bytes) {
    const Stage current = published_.get();
    // A measurement that ends after the download has ended changes nothing; counts never shrink.
    if (current.kind != Stage::Kind::downloading) return;
    published_.set(Stage::downloading(std::max({floor, current.received, bytes})));
  });
  measureQueue().async([measured, folder = cacheFolder_()] { measured(std::min(folderBytes(folder), expectedBytes)); });
}

int64_t SpeechModel::folderBytes(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  int64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entryError;
    if (!fs::is_regular_file(it->symlink_status(entryError)) || entryError) continue;  // links are not followed
    const auto size = it->file_size(entryError);
    if (!entryError) total += static_cast<int64_t>(size);
  }
  return total;
}

}  // namespace recorder
