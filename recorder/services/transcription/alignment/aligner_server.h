// AlignerServer: one external aligner kept running ("align.py --serve" through `uv`) so that its
// model loads once. Requests go to the child's standard input as JSON lines
// {"id", "wav", "words"}; the child answers {"ready": true, "model", "device"} once, then one
// {"id", "words"} per request, in any order. A request waits up to 60 s for the ready line, and
// up to 60 s plus its audio's length for its reply: then the child is killed and the next request
// starts a new one. When the child exits every waiting request gives nothing.
//
// Threading: an actor on its own queue; a reader thread per child hands output chunks and the
// exit to it. The tasks may be awaited from any executor.
// Errors: never thrown; failures give nothing ("Aligner server failed to start: …",
// "Aligner server exited" in the trace).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/process/child_process.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/concurrency/task.h"
#include "recorder/services/transcription/alignment/word_aligner.h"

namespace recorder {

class AlignerServer {
 public:
  struct Environment {
    std::function<std::optional<std::filesystem::path>()> uvPath = &WordAligner::uvPath;
    std::function<std::optional<std::filesystem::path>()> alignerDir = &WordAligner::alignerDir;
    std::function<void(std::string_view)> trace;  // recorder::trace
    double readySeconds = 60;
    std::function<double(size_t samples)> replySeconds = &WordAligner::timeLimitSeconds;
  };

  static AlignerServer& shared();
  explicit AlignerServer(Environment environment);
  ~AlignerServer();
  AlignerServer(const AlignerServer&) = delete;
  AlignerServer& operator=(const AlignerServer&) = delete;

  platform::Task<std::optional<WordAligner::Words>> align(WordAligner::Words words, std::vector<float> samples);
  // Launches the child unless one runs; does not wait for it to be ready.
  platform::Task<> start();

 private:
  using Reply = std::optional<std::vector<WordAligner::ExternalTimes>>;
  void startChild();                                     // on queue_
  void received(uint64_t generation, std::string data);  // on queue_
  void died(uint64_t generation);                        // on queue_
  platform::Task<bool> waitReady(double seconds);

  Environment env_;
  platform::SerialQueue queue_{"reelhouse.aligner-server", platform::QualityOfService::Utility};
  // On queue_ only.
  std::shared_ptr<platform::ChildProcess> process_;
  uint64_t generation_ = 0;  // of the current child; output and exits of older ones are ignored
  bool ready_ = false;
  std::string buffer_;
  std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
  std::map<uint64_t, std::shared_ptr<platform::detail::SharedState<bool>>> readyWaiters_;
  std::map<std::string, std::shared_ptr<platform::detail::SharedState<Reply>>> pending_;
  std::vector<std::thread> readers_;
  uint64_t nextWaiter_ = 0;
  platform::Lifetime life_{queue_};  // ended on queue_ as the server goes
};

}  // namespace recorder
