#include "tools/headfinder/vision_workers.h"

#include <algorithm>

namespace headfinder {

VisionWorkers::VisionWorkers(int workers) {
  const int count = std::max(workers, 1);
  maxWaiting_ = static_cast<size_t>(count) * 2;
  for (int i = 0; i < count; ++i) {
    faceDetectors_.push_back(platform::makeFaceDetector());
    bodyDetectors_.push_back(platform::makeBodyDetector());
  }
  for (int i = 0; i < count; ++i)
    threads_.emplace_back(
        [this, i] { work(*faceDetectors_[static_cast<size_t>(i)], *bodyDetectors_[static_cast<size_t>(i)]); });
}

VisionWorkers::~VisionWorkers() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void VisionWorkers::submit(platform::PixelBufferRef frame, bool wantBodies) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.size() < maxWaiting_; });
  jobs_.push_back({submitted_++, std::move(frame), wantBodies});
  results_.resize(submitted_);
  changed_.notify_all();
}

std::vector<VisionResult> VisionWorkers::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ == submitted_; });
  return std::move(results_);
}

void VisionWorkers::work(platform::FaceDetector& faces, platform::BodyDetector& bodies) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    changed_.notify_all();
    lock.unlock();
    VisionResult result = visionStep(*job.frame, job.wantBodies, faces, bodies);
    job.frame.reset();
    lock.lock();
    results_[job.index] = std::move(result);
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace headfinder
