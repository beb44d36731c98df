// X11ScreenStream: a paced capture of one rectangle of the X root window. A grab thread takes a
// picture every 1/framesPerSecond on the host clock's schedule, stamps it with the host-clock
// time of the grab, and hands it to `queue` as a video SampleBuffer with FrameStatus::Complete.
// At most `queueDepth` frames wait on the queue; a grab that would exceed it is skipped and
// counted, and so are the slots that pass without a grab (a slow grab, a late wake-up), counted on
// one grid of slots from the first grab: frames delivered, skipped and late add up to the slots
// the stream ran for. Each frame carries the frames lost just before
// it and the time of the frame before them (SampleBuffer::captureDrops), so a writer can count
// the ones inside its window too. A failing grab (display connection lost, root window shrunk)
// ends the stream and is reported once through the stop handler.
//
//   platform::X11ScreenStream stream({.source = display.rootBounds, .width = 1280, .height = 720},
//                                    queue, [](const SampleBuffer& frame) { ... }, [](const Error& e) { ... });
//   stream.start();   // throws when the display can't be grabbed
//
// Threading: construct, start and stop from one thread (not `queue`'s, except for stop). Frame
// and stop handlers run on `queue`. After stop() returns no handler runs any more.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/time/clock.h"
#include "platform/core/error.h"
#include "platform/core/geometry.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"

namespace platform {

class X11ScreenStream {
 public:
  struct Config {
    Rect source;    // root-window pixels
    int width = 0;  // output size; see ScreenGrabber for how it maps to the source
    int height = 0;
    int framesPerSecond = 60;
    int queueDepth = 6;       // frames allowed to wait on the queue
    std::string displayName;  // empty: $DISPLAY
  };
  struct Stats {
    int64_t delivered = 0;         // frames handed to the queue
    int64_t droppedQueueFull = 0;  // grabs skipped because the queue held queueDepth frames
    int64_t droppedLate = 0;       // slots that passed without a grab
  };
  using FrameHandler = std::function<void(const SampleBuffer&)>;
  using StopHandler = std::function<void(const Error&)>;

  X11ScreenStream(Config config, SerialQueue& queue, FrameHandler onFrame, StopHandler onStop,
                  const Clock& clock = MonotonicClock::shared());
  ~X11ScreenStream();
  X11ScreenStream(const X11ScreenStream&) = delete;
  X11ScreenStream& operator=(const X11ScreenStream&) = delete;

  // Opens the display, takes a first picture to prove grabbing works, and starts the grab
  // thread. Throws platform::Error(X11Code::…) (see ScreenGrabber) when it can't.
  void start();
  // Idempotent. Joins the grab thread; waits for a handler running on the queue unless called
  // on the queue itself.
  void stop();
  Stats stats() const;

 private:
  struct Shared;
  void run();

  Config config_;
  const Clock& clock_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace platform
