#include "recorder/core/take/take_feed.h"

#include "recorder/base/foundation/trace.h"
#include "recorder/capture/camera/camera_mic_source.h"

namespace recorder {

void TakeFeed::record(std::shared_ptr<TakeSession> take) {
  std::lock_guard guard(lock_);
  take_ = std::move(take);
}

std::map<std::pair<CaptureTrack, std::string>, int> TakeFeed::drops() const {
  std::lock_guard guard(lock_);
  return drops_;
}

void TakeFeed::frame(CaptureTrack track, const platform::SampleBuffer& buffer) {
  // The level is computed only for a meter that wants it.
  if (track == CaptureTrack::microphone && owner_.micLevel) owner_.micLevel(CameraMicSource::level(buffer));
  std::shared_ptr<TakeSession> take;
  {
    std::lock_guard guard(lock_);
    take = take_;
  }
  if (take) take->record(track, buffer);
}

void TakeFeed::started(CaptureTrack track) {
  if (owner_.started) owner_.started(track);
}

void TakeFeed::failed(CaptureTrack track, const platform::Error& error) {
  if (owner_.failed) owner_.failed(track, error);
}

void TakeFeed::dropped(CaptureTrack track, std::string_view reason) {
  int count = 0;
  {
    std::lock_guard guard(lock_);
    count = ++drops_[{track, std::string(reason)}];
  }
  // The first of a kind, then every hundredth: the count is in the trace without flooding it.
  if (count == 1 || count % 100 == 0)
    trace(std::string(rawValue(track)) + " buffers let go (" + std::string(reason) + "): " + std::to_string(count));
}

}  // namespace recorder
