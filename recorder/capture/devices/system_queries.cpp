#include "recorder/capture/devices/system_queries.h"

namespace recorder {

platform::SerialQueue& systemQueryQueue() {
  // Never destroyed: a question may still be asked while the process ends.
  static auto* queue = new platform::SerialQueue("reelhouse.system-query", platform::QualityOfService::UserInitiated);
  return *queue;
}

}  // namespace recorder
