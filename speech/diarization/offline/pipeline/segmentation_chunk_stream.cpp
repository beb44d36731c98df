#include "speech/diarization/offline/pipeline/segmentation_chunk_stream.h"

namespace auralith {

bool SegmentationChunkStream::yield(SegmentationChunk chunk) {
  {
    std::lock_guard lock(mutex_);
    if (terminated_ || finished_) return false;
    chunks_.push_back(std::move(chunk));
  }
  ready_.notify_one();
  return true;
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = error;
  }
  ready_.notify_all();
}

void SegmentationChunkStream::terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
  }
  ready_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !chunks_.empty() || finished_; });
  if (!chunks_.empty()) {
    SegmentationChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

}  // namespace auralith
