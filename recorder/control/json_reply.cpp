#include "recorder/control/json_reply.h"

namespace recorder {

std::string jsonText(const platform::Json& value) {
  try {
    return platform::encodeCompact(value, platform::InvalidUtf8::Replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

LocalServer::Response jsonResponse(int status, const platform::Json& value) { return {status, jsonText(value)}; }

}  // namespace recorder
