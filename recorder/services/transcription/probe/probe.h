// Commands of transcription-probe that live in files of their own.
#pragma once

#include <string>
#include <vector>

namespace recorder::probe {

// model-store [--manifest-url <url>]: refreshes the manifest and installs its models; exit 0
// when every listed model is ready. Throws std::invalid_argument for an unknown argument.
int modelStore(const std::vector<std::string>& args);

}  // namespace recorder::probe
