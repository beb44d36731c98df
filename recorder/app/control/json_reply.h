// JSON bodies of the control API: one compact object with sorted keys. Text that is not valid
// UTF-8 (a path or device name as the system gave it) is written with U+FFFD in its place. A value
// that cannot be encoded at all (a number that is not finite) makes `jsonText` throw, and
// `jsonResponse` answer 500 {"error":"reply could not be encoded"} with the reason traced: a
// failure never goes out as an empty success.
//
// Include from .cpp files only (it brings in nlohmann-json).
#pragma once

#include <string>

#include "platform/core/data/json.h"
#include "recorder/app/control/local_server.h"

namespace recorder {

std::string jsonText(const platform::Json& value);
LocalServer::Response jsonResponse(int status, const platform::Json& value);

}  // namespace recorder
