#include "speech/foundation/models/model_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "speech/foundation/models/repo.h"
#include "speech/foundation/testing/log_capture.h"

namespace auralith {
namespace {

TEST(RepoTest, NamesAndFolders) {
  struct Case {
    Repo repo;
    const char* name;
    const char* folder;
  } cases[] = {{Repo::vad, "silero-vad-coreml", "silero-vad-coreml"},
               {Repo::parakeet, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml"},
               {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml"},
               {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization-coreml"},
               {Repo::kokoro, "kokoro-82m-coreml", "kokoro"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RepoInfo::name(c.repo), c.name);
    EXPECT_EQ(RepoInfo::folderName(c.repo), c.folder);
    EXPECT_EQ(RepoInfo::rawValue(c.repo), std::string("Sondera/") + c.name);
    EXPECT_EQ(RepoInfo::remotePath(c.repo), RepoInfo::rawValue(c.repo));
    EXPECT_EQ(RepoInfo::fromRawValue(RepoInfo::rawValue(c.repo)), c.repo);
  }
  EXPECT_EQ(RepoInfo::fromRawValue("speaker-diarization-coreml"), std::nullopt);
}

TEST(RepoTest, RequiredModelsByRepositoryAndVariant) {
  using S = std::set<std::string>;
  struct Case {
    Repo repo;
    std::optional<std::string> variant;
    S expected;
  } cases[] = {
      {Repo::diarizer,
       "offline",
       {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}},
      {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::diarizer, std::nullopt, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::vad, "offline", {"silero-vad-unified-256ms-v6.0.0.mlmodelc"}},
      {Repo::parakeetV2,
       std::nullopt,
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::kokoro, std::nullopt, {"kokoro_21_5s.mlmodelc", "kokoro_21_15s.mlmodelc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(RepoInfo::name(c.repo) + " " + c.variant.value_or("-"));
    EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, c.variant), c.expected);
  }
  EXPECT_EQ(ModelNames::TTS::bundle(ModelNames::TTS::defaultVariant), ModelNames::TTS::defaultBundle);
  EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
}

TEST(ModelRegistryTest, BaseUrlComesFromTheSettingThenTheEnvironment) {
  unsetenv("REGISTRY_URL");
  unsetenv("MODEL_REGISTRY_URL");
  EXPECT_EQ(ModelRegistry::apiModels("Sondera/x", "tree/main"),
            "https://huggingface.co/api/models/Sondera/x/tree/main");
  setenv("MODEL_REGISTRY_URL", "http://mirror:1", 1);
  EXPECT_EQ(ModelRegistry::resolveModel("Sondera/x", "a/b.json"), "http://mirror:1/Sondera/x/resolve/main/a/b.json");
  setenv("REGISTRY_URL", "", 1);  // set, even empty, wins
  EXPECT_EQ(ModelRegistry::apiModels("Sondera/x", "tree/main"), "/api/models/Sondera/x/tree/main");
  setenv("REGISTRY_URL", "http://hub/", 1);  // a trailing slash is kept
  EXPECT_EQ(ModelRegistry::apiDatasets("d", "tree/main"), "http://hub//api/datasets/d/tree/main");
  EXPECT_EQ(ModelRegistry::resolveDataset("d", "f"), "http://hub//datasets/d/resolve/main/f");
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("x"), "http://hub//datasets/x/resolve/main");
  unsetenv("REGISTRY_URL");
  // A set base URL stays for the rest of the process: it is tried in a child process.
  EXPECT_EXIT(
      {
        ModelRegistry::setBaseURL("http://custom");
        std::string error = "no error";
        try {
          ModelRegistry::resolveModel("Sondera/x", "a file.json");
        } catch (const ModelRegistry::Error& e) {
          error = e.what();
        }
        std::fprintf(stderr, "base %s, %s\n", ModelRegistry::baseURL().c_str(), error.c_str());
        _exit(0);  // no static destructors in a forked child: the ML runtime's thread pool is the parent's
      },
      ::testing::ExitedWithCode(0),
      "base http://custom, Invalid URL construction: http://custom/Sondera/x/resolve/main/a file.json");
  unsetenv("MODEL_REGISTRY_URL");
}

TEST(ModelRegistryTest, ProxyValuesNeedAHostAndAPort) {
  struct Case {
    const char* value;
    std::optional<std::string> hostPort;
  } cases[] = {{"http://proxy.local:3128", "proxy.local:3128"},
               {"https://user:secret@proxy.local:8443/path", "proxy.local:8443"},
               {"http://proxy.local", std::nullopt},
               {"proxy.local:3128", std::nullopt},
               {"http://:3128", std::nullopt},
               {"http://proxy.local:port", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto p = ModelRegistry::parseProxyURL(c.value, "HTTPS");
    ASSERT_EQ(p.has_value(), c.hostPort.has_value());
    if (p) {
      EXPECT_EQ(p->host + ":" + std::to_string(p->port), *c.hostPort);
    }
  }
  EXPECT_FALSE(ModelRegistry::parseProxyURL("http://proxy.local:3128", "SOCKS"));
}

TEST(ModelRegistryTest, EnvironmentProxiesAreReadFromLowerCaseNamesOnly) {
  testing::LogCapture log;
  setenv("https_proxy", "http://user:hunter2@proxy.local", 1);  // no port: invalid
  setenv("http_proxy", "http://proxy.local:3128", 1);
  setenv("HTTPS_PROXY", "http://other:1", 1);
  auto s = ModelRegistry::configureProxySettings();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->https);
  ASSERT_TRUE(s->http);
  EXPECT_EQ(s->http->host, "proxy.local");
  EXPECT_EQ(s->http->port, 3128);
  EXPECT_TRUE(log.contains("Invalid HTTPS proxy URL: http://proxy.local"));
  EXPECT_TRUE(log.contains("Configured HTTP proxy: proxy.local:3128"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("hunter2"), std::string::npos) << line.message;
  unsetenv("https_proxy");
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  EXPECT_FALSE(ModelRegistry::configureProxySettings());
}

}  // namespace
}  // namespace auralith
