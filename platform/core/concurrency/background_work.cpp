#include "platform/core/concurrency/background_work.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace platform {

BackgroundWork& BackgroundWork::shared() {
  // Never destroyed: a piece may still run while static objects go. The program drains it on its
  // way out; a last drain as the process exits joins every piece that has ended by then (and
  // gives the others the destructor's ten seconds), so no thread is left unjoined behind a
  // program or test that did not drain.
  static BackgroundWork* const work = [] {
    auto* made = new BackgroundWork;
    std::atexit([] { BackgroundWork::shared().drain(std::chrono::seconds(10)); });
    return made;
  }();
  return *work;
}

BackgroundWork::~BackgroundWork() {
  drain(std::chrono::seconds(10));
  std::lock_guard lock(mutex_);
  for (auto& piece : pieces_) piece.thread.detach();
}

void BackgroundWork::run(std::string name, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  reapLocked();
  Piece& piece = pieces_.emplace_back();
  piece.thread = std::thread([this, &piece, name = std::move(name), work = std::move(work)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: failed\n", name.c_str());
    }
    std::lock_guard done(mutex_);
    piece.ended = true;
    ended_.notify_all();
  });
}

bool BackgroundWork::drain(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  const bool all = ended_.wait_for(lock, limit, [this] {
    return std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.ended; });
  });
  reapLocked();
  return all;
}

int BackgroundWork::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(pieces_.begin(), pieces_.end(), [](const Piece& p) { return !p.ended; }));
}

void BackgroundWork::reapLocked() {
  // An ended piece has left the lock for the last time: joining it waits only for its thread's exit.
  for (auto it = pieces_.begin(); it != pieces_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    it->thread.join();
    it = pieces_.erase(it);
  }
}

}  // namespace platform
