// Reading the PLDA psi vector (between-speaker variances) from "plda-parameters.json":
// {"tensors": {"psi": {"data_base64": "<little-endian float32 array>"}}}.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace auralith {

// The first existing candidate under `directory`: "plda-parameters.json",
// "speaker-diarization-coreml/plda-parameters.json", "speaker-diarization-offline/plda-parameters.json".
// Throws OfflineDiarizationError (processingFailed) when there is none, when the structure or the
// base64 is wrong, or when fewer than 4 bytes decode; read and parse errors are raised as they are.
std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);

// The decoding step alone, on the file's text.
std::vector<double> decodePLDAPsi(std::string_view jsonText);

}  // namespace auralith
