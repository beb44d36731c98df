#include "speech/diarization/offline/models/plda_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

std::string base64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t)bytes[i] << 16 | (uint8_t)bytes[i + 1] << 8 | (uint8_t)bytes[i + 2];
    for (int k = 3; k >= 0; --k) out += a[(v >> (6 * k)) & 63];
  }
  if (size_t rest = bytes.size() - i) {
    uint32_t v = (uint8_t)bytes[i] << 16 | (rest == 2 ? (uint8_t)bytes[i + 1] << 8 : 0);
    out += a[(v >> 18) & 63], out += a[(v >> 12) & 63];
    out += rest == 2 ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string psiFile(const std::string& data) { return R"({"tensors":{"psi":{"data_base64":)" + data + "}}}"; }

TEST(PLDAParametersTest, DecodesLittleEndianFloats) {
  std::string bytes(515, '\0');
  for (int i = 0; i < 128; ++i) {
    float v = i + 0.5f;
    std::memcpy(&bytes[4 * i], &v, 4);
  }
  std::string text = base64(bytes);
  text.insert(10, "\\n");  // characters outside the alphabet are skipped
  auto psi = decodePLDAPsi(psiFile("\"" + text + "\""));
  ASSERT_EQ(psi.size(), 128u);
  EXPECT_EQ(psi[0], 0.5);
  EXPECT_EQ(psi[127], 127.5);
}

TEST(PLDAParametersTest, Failures) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {psiFile("\"" + base64("abc") + "\""), "Processing failed: PLDA psi tensor is empty"},
      {psiFile("12"), "Processing failed: Failed to decode PLDA psi parameters"},
      {R"({"tensors":{}})", "Processing failed: Failed to decode PLDA psi parameters"},
      {"[1]", "Processing failed: Failed to decode PLDA psi parameters"},
  };
  for (const auto& c : cases) {
    try {
      decodePLDAPsi(c.text);
      ADD_FAILURE() << c.text;
    } catch (const OfflineDiarizationError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_ANY_THROW(decodePLDAPsi("{not json"));
}

TEST(PLDAParametersTest, CandidatePathsInOrder) {
  testing_support::TempDir temp("plda");
  const auto& dir = temp.path();
  std::filesystem::create_directories(dir / "speaker-diarization-coreml");
  try {
    loadPLDAPsi(dir);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(std::string(e.what()), "Processing failed: PLDA parameters file not found in " + dir.string());
  }
  auto write = [](const std::filesystem::path& p, float v) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &v, 4);
    std::ofstream(p) << psiFile("\"" + base64(bytes) + "\"");
  };
  write(dir / "speaker-diarization-coreml" / "plda-parameters.json", 2);
  EXPECT_EQ(loadPLDAPsi(dir), std::vector<double>{2});
  write(dir / "plda-parameters.json", 1);
  EXPECT_EQ(loadPLDAPsi(dir), std::vector<double>{1});
}

}  // namespace
}  // namespace auralith
