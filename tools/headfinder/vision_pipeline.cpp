#include "tools/headfinder/vision_pipeline.h"

#include <stdexcept>

#include "platform/media/image/scaler.h"
#include "platform/vision/face_detector.h"

namespace headfinder {

namespace {
constexpr size_t kMaxWaiting = 3;
}  // namespace

VisionPipeline::VisionPipeline(Picture picture) : picture_(picture), thread_([this] { run(); }) {}

VisionPipeline::~VisionPipeline() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void VisionPipeline::checkFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void VisionPipeline::submit(platform::PixelBufferRef frame, double ms, bool wantBodies, bool newShot) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || jobs_.size() < kMaxWaiting; });
  checkFailure();
  jobs_.push_back({submitted_++, std::move(frame), ms, wantBodies, newShot});
  results_.samples.resize(submitted_);
  changed_.notify_all();
}

VisionPipeline::Results VisionPipeline::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || done_ == submitted_; });
  checkFailure();
  return std::move(results_);
}

void VisionPipeline::run() {
  try {
    const std::unique_ptr<platform::FaceDetector> faces = platform::makeFaceDetector();
    const std::unique_ptr<platform::BodyDetector> bodies = platform::makeBodyDetector();
    FaceTrail trail(*faces);
    platform::Scaler scaler(platform::Scaler::Filter::bilinear);
    const bool turning = picture_.rotation != 0 || picture_.mirrored;
    const bool quarter = picture_.rotation % 180 != 0;
    platform::PixelBufferPool scaledPool(platform::PixelFormat::NV12, picture_.width, picture_.height, 1);
    platform::PixelBufferPool uprightPool(platform::PixelFormat::NV12, quarter ? picture_.height : picture_.width,
                                          quarter ? picture_.width : picture_.height, 1);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      if (closing_) return;  // after finish(), or a run that stopped early: what waits is not wanted
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      changed_.notify_all();
      lock.unlock();
      platform::PixelBufferRef frame = scaledPool.make();
      if (!scaler.scale(*job.frame, *frame))
        throw std::runtime_error("Couldn't scale a frame of " + std::to_string(job.frame->width()) + " × " +
                                 std::to_string(job.frame->height()) + " pixels");
      job.frame.reset();
      if (turning) {
        platform::PixelBufferRef upright = uprightPool.make();
        platform::turnPicture(*frame, *upright, picture_.rotation, picture_.mirrored);
        frame = std::move(upright);
      }
      results_.edges.add(*frame);  // only this thread touches the edges until finish() has seen the last job done
      trail.nextSample(job.ms, job.newShot);
      VisionResult result = visionStep(*frame, job.wantBodies, trail, *bodies);
      result.luma = meanLuma(*frame);
      lock.lock();
      results_.samples[job.index] = std::move(result);
      ++done_;
      changed_.notify_all();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    changed_.notify_all();
  }
}

}  // namespace headfinder
