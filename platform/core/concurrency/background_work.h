// BackgroundWork: the owner of work that nobody waits for — an analytics event's request, a
// transcript's upload, a filmstrip —, each piece on a thread of its own. The process has one,
// `shared()`; before it ends, the program drains it: waits until every piece started so far has
// ended, at most for a time limit, so no request is cut off half-way and no thread is still
// running while the process tears down.
//
//   platform::BackgroundWork::shared().run("filmstrip", [movie] { make(movie); });
//   if (!platform::BackgroundWork::shared().drain(std::chrono::seconds(30))) trace("...");
//
// Threading: any thread. A piece's exception is its own to handle: one that escapes is printed
// on standard error with the piece's name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class BackgroundWork {
 public:
  // The process's owner; it lives until the process ends, and is drained once more as it exits.
  static BackgroundWork& shared();

  BackgroundWork() = default;
  // Drains for at most ten seconds; pieces still running then are let go with the process.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Starts `work` on a new thread named `name` (at most 15 characters are kept).
  void run(std::string name, std::function<void()> work);
  // Waits until every piece started so far has ended, at most `limit`; true when all have.
  bool drain(std::chrono::nanoseconds limit);
  // Pieces started and not yet ended.
  int running() const;

 private:
  struct Piece {
    std::thread thread;
    bool ended = false;
  };
  // Joins the pieces that have ended; under the lock.
  void reapLocked();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Piece> pieces_;
};

}  // namespace platform
