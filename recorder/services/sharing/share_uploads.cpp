#include "recorder/services/sharing/share_uploads.h"

#include <thread>

#include "platform/core/error.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

ShareUploads::ShareUploads(LiveAPI api, Sleep sleep)
    : api_(std::move(api)),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); })),
      created_(promise_.get_future().share()) {}

ShareUploads::~ShareUploads() {
  chain_.sync([] {});
  // Joined without the lock: a helper that has not run yet takes it to read the share.
  std::vector<std::thread> helpers;
  {
    std::lock_guard lock(mutex_);
    helpers.swap(helpers_);
  }
  for (auto& t : helpers) t.join();
}

void ShareUploads::create(const std::string& title, LiveShare::CreatedHandler onCreated) {
  std::lock_guard lock(mutex_);
  if (creating_) return;
  creating_ = true;
  helpers_.emplace_back([this, title, onCreated = std::move(onCreated)] {
    std::optional<Created> share;
    try {
      const nlohmann::json reply = api_.json("POST", "/api/shares", {{"title", title}, {"live", true}});
      auto id = reply.find("id"), url = reply.find("url");
      if (id != reply.end() && id->is_string() && url != reply.end() && url->is_string()) {
        if (!LiveAPI::isSafeId(id->get<std::string>()))
          throw platform::Error(platform::LiveShareCode::noStatus, "the service gave an unusable share id");
        auto visibility = reply.find("visibility");
        share = Created{id->get<std::string>(), url->get<std::string>(),
                        visibility != reply.end() && visibility->is_string() && *visibility == "private"};
      }
    } catch (const std::exception& error) {
      trace(std::string("Live share couldn't be created: ") + error.what());
    }
    if (share && onCreated) onCreated(share->id, share->url, share->onlyMe);
    promise_.set_value(share);
  });
}

std::optional<ShareUploads::Created> ShareUploads::created() const {
  {
    std::lock_guard lock(mutex_);
    if (!creating_) return std::nullopt;
  }
  return created_.get();
}

int ShareUploads::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void ShareUploads::enqueue(std::string path, std::string bytes) {
  chain_.async([this, path = std::move(path), bytes = std::move(bytes)] {
    const auto share = created();
    if (!share) return;
    constexpr int kAttempts = 4;
    for (int k = 1; k <= kAttempts; ++k) {
      try {
        api_.send(api_.request("PUT", "/api/shares/" + share->id + "/" + path), &bytes, "application/octet-stream");
        if (path == "live/init") {
          std::lock_guard lock(mutex_);
          initUploaded_ = true;
        }
        return;
      } catch (const std::exception& error) {
        if (k < kAttempts) {
          sleep_(std::chrono::milliseconds(400 * k));
          continue;
        }
        trace("Live segment upload failed (" + path + "): " + error.what());
        std::lock_guard lock(mutex_);
        ++failures_;
      }
    }
  });
}

void ShareUploads::uploadPoster(std::vector<uint8_t> jpeg) {
  std::lock_guard lock(mutex_);
  helpers_.emplace_back([this, jpeg = std::move(jpeg)] {
    const auto share = created();
    if (!share) return;
    const std::string bytes(jpeg.begin(), jpeg.end());
    constexpr int kAttempts = 3;
    for (int k = 1; k <= kAttempts; ++k) {
      try {
        api_.send(api_.request("PUT", "/api/shares/" + share->id + "/poster"), &bytes, "application/octet-stream");
        return;
      } catch (const std::exception& error) {
        if (k == kAttempts) {
          trace(std::string("Live poster upload failed: ") + error.what());
          return;
        }
        sleep_(std::chrono::milliseconds(500 * k));
      }
    }
  });
}

std::optional<LiveShare::Link> ShareUploads::end(double durationMs) {
  chain_.sync([] {});  // every upload handed over so far has finished its attempts
  const auto share = created();
  if (!share) return std::nullopt;
  bool initUploaded;
  {
    std::lock_guard lock(mutex_);
    initUploaded = initUploaded_;
  }
  if (!initUploaded) {
    // Nothing would play behind the link: the share is not announced, and not kept.
    trace("Live share " + share->id + " has no picture; not ending it");
    deleteShare(*share, "no picture");
    return std::nullopt;
  }
  try {
    api_.json("POST", "/api/shares/" + share->id + "/live/end", {{"durationMs", durationMs}});
  } catch (const std::exception& error) {
    trace(std::string("Live share end failed: ") + error.what());
    return std::nullopt;
  }
  if (failures() > 0) return std::nullopt;
  return LiveShare::Link{share->url, share->onlyMe};
}

void ShareUploads::remove() {
  chain_.sync([] {});
  const auto share = created();
  if (!share) return;
  deleteShare(*share, "take cancelled");
}

void ShareUploads::deleteShare(const Created& share, const std::string& why) {
  try {
    api_.send(api_.request("DELETE", "/api/shares/" + share.id));
    trace("Live share " + share.id + " deleted (" + why + ")");
  } catch (const std::exception& error) {
    trace("Live share " + share.id + " couldn't be deleted: " + error.what());
  }
}

}  // namespace recorder
