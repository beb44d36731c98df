#include "speech/diarization/offline/models/plda_parameters.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "speech/diarization/offline/core/offline_diarization_error.h"

namespace auralith {

namespace {

// Standard base64; characters outside the alphabet (line breaks, blanks) are skipped, '=' ends
// the data. Nothing when a group is cut after one character.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0, count = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') break;
    else continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6, ++count;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (count % 4 == 1) return std::nullopt;
  return out;
}

// The psi tensor of the parsed parameters file.
std::vector<double> psiOf(const platform::Json& root) {
  const auto fail = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
  if (!root.is_object()) throw fail();
  auto tensors = root.find("tensors");
  if (tensors == root.end() || !tensors->is_object()) throw fail();
  auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw fail();
  auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw fail();
  auto bytes = decodeBase64(data->get_ref<const std::string&>());
  if (!bytes) throw fail();
  if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  std::vector<double> out(bytes->size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t raw;
    std::memcpy(&raw, bytes->data() + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::big) raw = __builtin_bswap32(raw);
    out[i] = static_cast<double>(std::bit_cast<float>(raw));
  }
  return out;
}

OfflineDiarizationError unreadable(const std::string& why) {
  return OfflineDiarizationError::processingFailed("Failed to read PLDA parameters: " + why);
}

}  // namespace

std::vector<double> decodePLDAPsi(std::string_view jsonText) {
  std::string error;
  const auto root = platform::parseJson(jsonText, &error);
  if (!root) throw unreadable(error);
  return psiOf(*root);
}

std::vector<double> loadPLDAPsi(const std::filesystem::path& directory) {
  for (const char* candidate : {"plda-parameters.json", "speaker-diarization-coreml/plda-parameters.json",
                                "speaker-diarization-offline/plda-parameters.json"}) {
    const auto path = directory / candidate;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    std::string error;
    const auto root = platform::readJsonFile(path, &error);
    if (!root) throw unreadable(error);
    return psiOf(*root);
  }
  throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
}

}  // namespace auralith
