// TakeFeed: the sources' client for one warm-up (see capture_client.h). It tells its owner which
// tracks went live and which failed, meters the microphone, and hands every buffer to the take
// that rolls: none before the roll and none after the stop. Buffers a source let go are counted
// by track and reason, and traced.
//
//   auto feed = std::make_shared<TakeFeed>(TakeFeed::Owner{.started = …, .failed = …, .micLevel = …});
//   screen.start(target, feed);
//   av.start(request, feed);
//   feed->record(session);   // the roll
//   feed->record(nullptr);   // the stop; the owner drains the sources after it
//
// Threading: the client's calls come on the sources' queues and go on to the owner's functions
// there (they must not block: the owner posts to its own loop). record may be called from any
// thread; its lock guards only the reference to the take, the append runs after it is released.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "recorder/base/foundation/capture_client.h"
#include "recorder/core/take/take_session.h"

namespace recorder {

class TakeFeed final : public CaptureClient {
 public:
  struct Owner {
    std::function<void(CaptureTrack)> started;
    std::function<void(CaptureTrack, const platform::Error&)> failed;
    std::function<void(float)> micLevel;  // each microphone buffer's level, 0 to 1; none: no meter
  };

  explicit TakeFeed(Owner owner) : owner_(std::move(owner)) {}

  // The take that records from now on; null: none.
  void record(std::shared_ptr<TakeSession> take);
  // How many buffers the sources let go, by track and reason.
  std::map<std::pair<CaptureTrack, std::string>, int> drops() const;

  void frame(CaptureTrack track, const platform::SampleBuffer& buffer) override;
  void started(CaptureTrack track) override;
  void failed(CaptureTrack track, const platform::Error& error) override;
  void dropped(CaptureTrack track, std::string_view reason) override;

 private:
  const Owner owner_;
  mutable std::mutex lock_;
  std::shared_ptr<TakeSession> take_;
  std::map<std::pair<CaptureTrack, std::string>, int> drops_;
};

}  // namespace recorder
