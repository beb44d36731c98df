// The vision step of headfinder's sampled frames on worker threads, each with detectors of its
// own, while the caller goes on decoding: the face and body detectors take most of a run's time,
// and the samples do not depend on one another. Results come back in the order the frames went in.
//
//   VisionWorkers workers(2);
//   workers.submit(frame, true);        // sample 0
//   ...
//   std::vector<VisionResult> all = workers.finish();
//
// Threading: submit and finish from one thread. At most a few frames wait at a time: submit
// blocks while the workers are that far behind, so memory does not grow with the video.
// Errors: the constructor throws platform::Error(VisionCode::cannotLoadModel, …) when a detector cannot be made.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/buffers/pixel_buffer.h"
#include "tools/headfinder/vision_step.h"

namespace headfinder {

class VisionWorkers {
 public:
  explicit VisionWorkers(int workers);
  ~VisionWorkers();
  VisionWorkers(const VisionWorkers&) = delete;
  VisionWorkers& operator=(const VisionWorkers&) = delete;

  // Queues the vision step of one sampled frame (the frame is held until it has run).
  void submit(platform::PixelBufferRef frame, bool wantBodies);
  // Waits for every queued frame and returns the results in submission order.
  std::vector<VisionResult> finish();

 private:
  struct Job {
    size_t index;
    platform::PixelBufferRef frame;
    bool wantBodies;
  };
  void work(platform::FaceDetector& faces, platform::BodyDetector& bodies);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::vector<VisionResult> results_;
  size_t submitted_ = 0, done_ = 0, maxWaiting_ = 0;
  bool closing_ = false;
  std::vector<std::unique_ptr<platform::FaceDetector>> faceDetectors_;
  std::vector<std::unique_ptr<platform::BodyDetector>> bodyDetectors_;
  std::vector<std::thread> threads_;
};

}  // namespace headfinder
