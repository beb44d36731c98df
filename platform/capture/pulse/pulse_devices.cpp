#include "platform/capture/pulse/pulse_devices.h"

#include <pulse/pulseaudio.h>

#include "platform/capture/pulse/pulse_connection.h"
#include "platform/core/error.h"

namespace platform {

namespace {

std::string property(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

struct Query {
  PulseConnection* connection;
  PulseDeviceSnapshot snapshot;
  std::string defaultSinkName;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
  auto* query = static_cast<Query*>(user);
  if (info) {
    query->snapshot.defaultSourceName = info->default_source_name ? info->default_source_name : "";
    query->defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
  }
  query->connection->signal();
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* query = static_cast<Query*>(user);
  if (eol || !info) {
    query->connection->signal();
    return;
  }
  PulseSource source;
  source.name = info->name ? info->name : "";
  source.description = info->description ? info->description : source.name;
  source.channels = info->sample_spec.channels;
  source.sampleRate = static_cast<int>(info->sample_spec.rate);
  source.latencySeconds = static_cast<double>(info->latency) / PA_USEC_PER_SEC;
  source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  source.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
  source.vendor = property(info->proplist, PA_PROP_DEVICE_VENDOR_NAME);
  source.product = property(info->proplist, PA_PROP_DEVICE_PRODUCT_NAME);
  source.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  query->snapshot.sources.push_back(std::move(source));
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* query = static_cast<Query*>(user);
  if (!eol && info && info->monitor_source_name) query->snapshot.defaultSinkMonitorName = info->monitor_source_name;
  if (eol) query->connection->signal();
}

}  // namespace

const PulseSource* PulseDeviceSnapshot::find(const std::string& name) const {
  for (const auto& source : sources) {
    if (source.name == name) return &source;
  }
  return nullptr;
}

PulseServerAnswer pulseServerAnswer(std::chrono::milliseconds timeout) {
  try {
    PulseConnection connection("Orvanta Recorder", timeout);
    return PulseServerAnswer::answers;
  } catch (const Error& e) {
    return e.is(PulseAudioCode::access) ? PulseServerAnswer::refused : PulseServerAnswer::absent;
  }
}

PulseDeviceSnapshot PulseDevices::query(std::chrono::milliseconds timeout) {
  PulseConnection connection("Orvanta device list", timeout);
  PulseConnection::Lock lock(connection);
  return readDevices(connection, timeout);
}

PulseDeviceSnapshot readDevices(PulseConnection& connection, std::chrono::milliseconds timeout) {
  Query query{&connection, {}, {}};
  pa_context* context = connection.context();
  if (!connection.await(pa_context_get_server_info(context, onServerInfo, &query), timeout)) {
    connection.fail("Could not read the sound server's defaults");
  }
  if (!connection.await(pa_context_get_source_info_list(context, onSourceInfo, &query), timeout)) {
    connection.fail("Could not list the sound sources");
  }
  if (!query.defaultSinkName.empty()) {
    connection.await(pa_context_get_sink_info_by_name(context, query.defaultSinkName.c_str(), onSinkInfo, &query),
                     timeout);
  }
  return std::move(query.snapshot);
}

struct PulseDeviceWatch::State {
  std::function<void()> onChange;
  std::unique_ptr<PulseConnection> connection;
};

PulseDeviceWatch::PulseDeviceWatch(std::function<void()> onChange) : state_(std::make_unique<State>()) {
  state_->onChange = std::move(onChange);
  state_->connection = std::make_unique<PulseConnection>("Orvanta device watch", std::chrono::milliseconds(2000));
  PulseConnection::Lock lock(*state_->connection);
  pa_context* context = state_->connection->context();
  pa_context_set_subscribe_callback(
      context,
      [](pa_context*, pa_subscription_event_type_t, uint32_t, void* user) { static_cast<State*>(user)->onChange(); },
      state_.get());
  auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
  if (!state_->connection->await(pa_context_subscribe(context, mask, nullptr, nullptr),
                                 std::chrono::milliseconds(2000))) {
    state_->connection->fail("Could not watch the sound sources");
  }
}

PulseDeviceWatch::~PulseDeviceWatch() {
  {
    PulseConnection::Lock lock(*state_->connection);
    pa_context_set_subscribe_callback(state_->connection->context(), nullptr, nullptr);
  }
  state_->connection.reset();
}

}  // namespace platform
