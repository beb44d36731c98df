// The stream of segmentation chunks from the segmentation worker to the embedding worker: one
// writer, one reader, unbounded buffering (the writer never waits), ended once, normally or with
// an error that the reader meets after the last chunk.
//
// Threading: yield/finish from the writer's thread, next() from the reader's; the reader blocks
// until a chunk or the end arrives.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "speech/diarization/offline/core/offline_types.h"

namespace auralith {

class SegmentationChunkStream {
 public:
  // Queues a chunk; false when the stream has been terminated (nobody reads it any more).
  bool yield(SegmentationChunk chunk);
  // Ends the stream; `error` (when set) is thrown by next() after the queued chunks. Only the
  // first end counts.
  void finish(std::exception_ptr error = nullptr);
  // Ends the stream for the writer too: later yields answer false.
  void terminate();

  // The next chunk, or nothing at the normal end; rethrows the end's error.
  std::optional<SegmentationChunk> next();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SegmentationChunk> chunks_;
  bool finished_ = false, terminated_ = false;
  std::exception_ptr error_;
};

}  // namespace auralith
