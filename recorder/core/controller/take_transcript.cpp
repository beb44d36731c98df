#include "recorder/core/controller/take_transcript.h"

#include "platform/core/concurrency/task_combinators.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/transcript_sidecar.h"

namespace recorder {

platform::Task<TakeTranscript::Raced> TakeTranscript::race(Hooks hooks, std::shared_ptr<TakeSession> session,
                                                           std::string base, std::filesystem::path file,
                                                           double seconds) {
  const auto take =
      std::make_shared<const Take>(Take{std::move(hooks), std::move(session), std::move(base), std::move(file)});
  platform::MainLoop& loop = *take->hooks.loop;
  auto finishTask = platform::spawn(loop, take->session->transcriber()->finish());
  std::optional<std::vector<TranscriptWord>> words;
  Raced raced;
  bool failed = false;
  try {
    // A named operation with no captured handle: GCC 12 runs the destructors of a co_await
    // operand's temporaries twice (its coroutine bug 99576), which released a captured handle's
    // state twice. The operation is called when the race starts, while this waits.
    auto finishValue = [&finishTask] { return finishTask.value(); };
    words = co_await platform::firstOf(seconds, finishValue);
  } catch (const NoTranscript& missing) {
    // No model, or a microphone that never delivered: no file rather than an empty one.
    raced.noTranscript = "no transcript: " + std::string(missing.what());
    trace("No transcript for " + take->base + ": " + missing.what());
    failed = true;
  } catch (const std::exception& error) {
    trace("Transcript failed for " + take->base + ": " + error.what());
    failed = true;
  }
  if (take->hooks.life.ended()) co_return raced;
  if (words) {
    raced.written = co_await write(take, std::move(*words), false);
    if (raced.written && !take->hooks.life.ended()) platform::spawn(loop, align(take));
  } else if (!failed) {
    platform::spawn(loop, late(take, std::move(finishTask)));
  }
  co_return raced;
}

platform::Task<> TakeTranscript::late(std::shared_ptr<const Take> take,
                                      platform::TaskHandle<std::vector<TranscriptWord>> finishTask) {
  std::vector<TranscriptWord> words;
  try {
    words = co_await finishTask.value();
  } catch (const NoTranscript& missing) {
    trace("No transcript for " + take->base + ": " + missing.what());
    // The take was saved while the transcript was pending: its record learns why none came.
    if (!take->hooks.life.ended()) take->hooks.noneCame(take->base, "no transcript: " + std::string(missing.what()));
    co_return;
  } catch (const std::exception& error) {
    trace("Transcript failed for " + take->base + ": " + error.what());
    co_return;
  }
  const bool written = co_await write(take, std::move(words), false);
  if (take->hooks.life.ended()) co_return;
  if (written) take->hooks.transcribed(take->base, take->file);
  platform::spawn(*take->hooks.loop, align(take));
}

platform::Task<> TakeTranscript::align(std::shared_ptr<const Take> take) {
  const platform::WallTime began = take->hooks.wallNow();
  std::vector<TranscriptWord> aligned;
  try {
    aligned = co_await take->session->transcriber()->alignedWords();
  } catch (const std::exception& error) {
    trace("Alignment failed for " + take->base + ": " + error.what());
  }
  if (aligned.empty()) {
    trace("Alignment skipped for " + take->base + "; keeping Parakeet stamps");
    co_return;
  }
  const size_t count = aligned.size();
  if (!co_await write(take, std::move(aligned), true)) co_return;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(take->hooks.wallNow() - began).count();
  trace("Aligned " + take->base + ": " + std::to_string(count) + " words in " + std::to_string(took) + " ms");
  if (!take->hooks.life.ended()) take->hooks.transcribed(take->base, take->file);
}

platform::Task<bool> TakeTranscript::write(std::shared_ptr<const Take> take, std::vector<TranscriptWord> words,
                                           bool aligned) {
  std::optional<std::string> failure;
  co_await platform::resumeOn(*take->hooks.queue);
  try {
    TranscriptSidecar{.durationMs = take->session->transcriber()->durationMs(), .aligned = aligned, .words = words}
        .write(take->file);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  co_await platform::resumeOn(*take->hooks.loop);
  if (failure) {
    trace("Transcript write failed for " + take->base + ": " + *failure);
    co_return false;
  }
  if (take->hooks.upload) take->hooks.upload(words, take->file);
  co_return true;
}

}  // namespace recorder
