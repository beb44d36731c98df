// headfinder's sampled frames on their way through the vision step, on a thread of their own
// while the caller goes on decoding: each frame is scaled to the analysis size and turned
// upright, its mean luma and edges are measured, and its faces and bodies are found
// (vision_step.h). The detectors' models load on that thread while the first frames decode.
// Frames are handled one at a time, in the order they came, as each sample's face search starts
// from what the samples before it found (FaceTrail).
//
//   VisionPipeline vision({1280, 720});
//   vision.submit(frame, 0, true, true);  // sample 0, with bodies
//   ...
//   VisionPipeline::Results all = vision.finish();
//
// Threading: submit and finish from one thread. At most a few frames wait at a time: submit
// blocks while the pipeline is that far behind, so memory does not grow with the video.
// Errors: submit and finish throw what stopped the pipeline: platform::Error(VisionCode::cannotLoadModel, …)
// when a detector cannot be made, std::runtime_error when a frame cannot be scaled.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/buffers/pixel_buffer.h"
#include "tools/headfinder/frame_measures.h"
#include "tools/headfinder/vision_step.h"

namespace headfinder {

class VisionPipeline {
 public:
  // The frames' analysis size in their stored orientation, and how they are shown upright.
  struct Picture {
    int width = 0, height = 0;
    int rotation = 0;       // clockwise degrees (0, 90, 180, 270)
    bool mirrored = false;  // mirrored horizontally before turning
  };
  struct Results {
    std::vector<VisionResult> samples;  // in submission order
    EdgeMaps edges;                     // of every sample
  };

  explicit VisionPipeline(Picture picture);
  ~VisionPipeline();
  VisionPipeline(const VisionPipeline&) = delete;
  VisionPipeline& operator=(const VisionPipeline&) = delete;

  // Queues one sampled frame, of any size and YUV 4:2:0 layout (held until it is scaled), taken
  // at `ms`; `newShot` when a cut came since the sample before.
  void submit(platform::PixelBufferRef frame, double ms, bool wantBodies, bool newShot);
  // Waits for every queued frame.
  Results finish();

 private:
  struct Job {
    size_t index;
    platform::PixelBufferRef frame;
    double ms;
    bool wantBodies, newShot;
  };
  void run();
  // Throws what stopped the pipeline, if anything did. Called with the mutex held.
  void checkFailure() const;

  const Picture picture_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  Results results_;
  size_t submitted_ = 0, done_ = 0;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once everything above is made
};

}  // namespace headfinder
