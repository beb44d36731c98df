// The network side of one live share: the share's creation, its segment uploads one after the
// other with retries, the poster, and the end or the deletion of the share.
//
// Every call after the creation waits for it: nothing is sent for a share that was not created.
// Segments upload strictly in the order they were handed over, each after the previous one has
// finished its attempts (four, after waits of 0.4, 0.8 and 1.2 s); the poster has three
// attempts (waits of 0.5 and 1.0 s) and is not waited for.
//
// Threading: `create`, `enqueue` and `uploadPoster` return at once (the work runs on threads
// of the uploads); `end` and `remove` block until the uploads handed over so far have finished,
// so call them off the main loop.
// Errors: none reach the caller; failures are traced (never with the token) and make `end`
// answer no link.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/serial_queue.h"
#include "recorder/services/sharing/live_api.h"
#include "recorder/services/sharing/live_share.h"

namespace recorder {

class ShareUploads {
 public:
  struct Created {
    std::string id, url;
    bool onlyMe = false;
  };
  // Waits between attempts; tests record them instead of sleeping.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  explicit ShareUploads(LiveAPI api, Sleep sleep = {});
  ~ShareUploads();

  // Creates the share titled `title`; `onCreated` runs on the creation's thread once it exists.
  void create(const std::string& title, LiveShare::CreatedHandler onCreated);
  // Uploads one segment ("live/init" or "live/seg/<n>?d=<seconds>") after the ones before it.
  void enqueue(std::string path, std::string bytes);
  // Uploads the poster (JPEG bytes) beside the segments.
  void uploadPoster(std::vector<uint8_t> jpeg);
  // Waits for the uploads and the creation, then ends the live share: its link, or nothing when
  // the share was not created, no initialisation segment arrived (the empty share is deleted),
  // the end call failed or a segment failed for good.
  std::optional<LiveShare::Link> end(double durationMs);
  // Waits for the uploads and the creation, then deletes the share (a cancelled take).
  void remove();

  // The created share, waiting for the creation; nothing when it failed.
  std::optional<Created> created() const;
  int failures() const;

 private:
  void deleteShare(const Created& share, const std::string& why);

  LiveAPI api_;
  Sleep sleep_;
  std::promise<std::optional<Created>> promise_;
  std::shared_future<std::optional<Created>> created_;
  bool creating_ = false;
  mutable std::mutex mutex_;
  int failures_ = 0;
  bool initUploaded_ = false;
  std::vector<std::thread> helpers_;  // creation and poster
  platform::SerialQueue chain_{"reelhouse.live-share.uploads", platform::QualityOfService::Utility};
};

}  // namespace recorder
