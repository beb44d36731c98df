#include "platform/capture/pulse/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include "platform/core/error.h"

namespace platform {

namespace {

static_assert(static_cast<int>(PulseAudioCode::access) == PA_ERR_ACCESS &&
              static_cast<int>(PulseAudioCode::invalid) == PA_ERR_INVALID &&
              static_cast<int>(PulseAudioCode::noEntity) == PA_ERR_NOENTITY &&
              static_cast<int>(PulseAudioCode::internal) == PA_ERR_INTERNAL);

struct TimeoutFlag {
  PulseConnection* connection;
  bool fired = false;
};

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
  auto* flag = static_cast<TimeoutFlag*>(user);
  flag->fired = true;
  flag->connection->signal();
}

}  // namespace

PulseConnection::PulseConnection(const std::string& clientName, std::chrono::milliseconds timeout) {
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_) throw Error(PulseAudioCode::internal, "Could not create the PulseAudio main loop");
  pa_threaded_mainloop_set_name(mainloop_, "orvanta.pulse");
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName.c_str());
  if (!context_) {
    pa_threaded_mainloop_free(mainloop_);
    throw Error(PulseAudioCode::internal, "Could not create a PulseAudio context");
  }
  pa_context_set_state_callback(
      context_, [](pa_context*, void* user) { static_cast<PulseConnection*>(user)->signal(); }, this);
  if (pa_threaded_mainloop_start(mainloop_) < 0) {
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
    throw Error(PulseAudioCode::internal, "Could not start the PulseAudio main loop");
  }
  bool ready = false;
  std::string failure;
  int code = PA_ERR_CONNECTIONREFUSED;
  {
    Lock lock(*this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      code = pa_context_errno(context_);
      failure = lastError();
    } else {
      ready = waitFor([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, timeout);
      if (!ready) {
        code = pa_context_get_state(context_) == PA_CONTEXT_FAILED ? pa_context_errno(context_) : PA_ERR_TIMEOUT;
        failure = code == PA_ERR_TIMEOUT ? "no answer" : lastError();
      }
    }
    if (!ready) pa_context_disconnect(context_);
  }
  if (!ready) {
    pa_threaded_mainloop_stop(mainloop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
    throw Error(PulseAudioCode{code}, "Could not reach the sound server: " + failure);
  }
}

PulseConnection::~PulseConnection() {
  {
    Lock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  pa_threaded_mainloop_stop(mainloop_);
  pa_context_unref(context_);
  pa_threaded_mainloop_free(mainloop_);
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
  pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

bool PulseConnection::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  TimeoutFlag flag{this};
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC, onTimeout, &flag);
  bool result = false;
  for (;;) {
    if (done()) {
      result = true;
      break;
    }
    auto state = pa_context_get_state(context_);
    if (flag.fired || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
    pa_threaded_mainloop_wait(mainloop_);
  }
  if (timer) pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
  return result;
}

bool PulseConnection::await(pa_operation* operation, std::chrono::milliseconds timeout) {
  if (!operation) return false;
  bool done = waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

bool PulseConnection::contextGood() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

std::string PulseConnection::lastError() const { return pa_strerror(pa_context_errno(context_)); }

void PulseConnection::fail(const std::string& what) const {
  int code = pa_context_errno(context_);
  throw Error(PulseAudioCode{code}, what + ": " + pa_strerror(code));
}

}  // namespace platform
