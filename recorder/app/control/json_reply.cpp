#include "recorder/app/control/json_reply.h"

#include "recorder/base/foundation/trace.h"

namespace recorder {

std::string jsonText(const platform::Json& value) {
  return platform::encodeCompact(value, platform::InvalidUtf8::Replace);
}

LocalServer::Response jsonResponse(int status, const platform::Json& value) {
  try {
    return {status, jsonText(value)};
  } catch (const std::exception& e) {
    trace(std::string("control: reply not encoded: ") + e.what());
    return {500, jsonText({{"error", "reply could not be encoded"}})};
  }
}

}  // namespace recorder
