#include "recorder/core/take/speed_log.h"

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "recorder/base/foundation/reelhouse_folder.h"

namespace recorder {

void SpeedLog::append(const nlohmann::json& entry) {
  const auto file = ReelhouseFolder::ensure() / ".reelhouse-speed.ndjson";
  if (!entry.is_object()) return;
  std::string line;
  try {
    line = platform::encodeCompact(entry);
  } catch (const std::exception&) {
    return;
  }
  line += '\n';
  // One O_APPEND write: an existing log is never rewritten, whatever fails.
  platform::appendOrCreate(file, line);
}

}  // namespace recorder
