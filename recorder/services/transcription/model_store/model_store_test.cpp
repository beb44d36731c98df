#include "recorder/services/transcription/model_store/model_store.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "platform/core/files/files.h"
#include "platform/core/concurrency/main_loop.h"
#include "recorder/services/transcription/model_store/testing/model_server.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using Fault = testing::ModelServer::Fault;
using Model = ModelStore::Manifest::Model;
using File = ModelStore::Manifest::File;

std::string bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(fs::relative(e.path(), root).string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct Fixture {
  testing::ModelServer server;
  testing_support::TempDir dir;
  fs::path models = dir.path() / "Models";
  platform::HttpClient client;

  // A model whose files lie at the default place beside the manifest.
  Model model(const std::string& id, const std::string& version,
              const std::vector<std::pair<std::string, std::string>>& files) {
    Model m{id, id + " model", version, {}};
    for (const auto& [path, content] : files) {
      server.addFile("/models/" + id + "/" + version + "/" + path, content);
      m.files.push_back({path, static_cast<int64_t>(content.size()), testing::sha256Hex(content), std::nullopt});
    }
    return m;
  }
  std::string target(const Model& m, size_t file) const {
    return "/models/" + m.id + "/" + m.version + "/" + m.files[file].path;
  }
  fs::path staging(const Model& m) const { return models / ".staging" / (m.id + "-" + m.version); }

  // Runs one install; the error text, or "" on success.
  std::string install(const Model& m, std::vector<int64_t>* progress = nullptr, int* verifying = nullptr) {
    try {
      ModelStore::install(
          m, server.manifestURL(), models, client,
          [&](int64_t n) {
            if (progress) progress->push_back(n);
          },
          [&] {
            if (verifying) ++*verifying;
          });
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

TEST(ModelStoreInstall, InstallsVerifiedFilesAndReplacesAnOlderVersion) {
  Fixture f;
  const auto old = f.model("aligner", "1.0", {{"model.onnx", bytes(3000, 'a')}});
  ASSERT_EQ(f.install(old), "");
  auto m = f.model("aligner", "2.0", {{"model.onnx", bytes(70000, 'b')}, {"vocab/units.txt", "a b c"}});
  m.files[1].sha256 = testing::sha256Hex("a b c");
  for (auto& c : m.files[1].sha256) c = static_cast<char>(std::toupper(c));  // capitals match too
  int verifying = 0;
  ASSERT_EQ(f.install(m, nullptr, &verifying), "");
  EXPECT_EQ(verifying, 2);
  EXPECT_EQ(platform::readFile(f.models / "aligner/.version"), "2.0");
  EXPECT_EQ(platform::readFile(f.models / "aligner/model.onnx"), bytes(70000, 'b'));
  EXPECT_EQ(tree(f.models), (std::vector<std::string>{".staging", "aligner", "aligner/.version", "aligner/model.onnx",
                                                      "aligner/vocab", "aligner/vocab/units.txt"}));
}

TEST(ModelStoreInstall, ResumesWhereAnAttemptStopped) {
  // Five files; the third breaks off after 40,000 bytes. The next attempt fetches neither of the
  // first two again, asks for the rest of the third and counts the earlier files in its progress.
  Fixture f;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 5; ++i) files.push_back({"part" + std::to_string(i) + ".bin", bytes(100000 + i, char('a' + i))});
  const auto m = f.model("aligner", "1.0", files);
  f.server.setFault(f.target(m, 2), Fault{40000, false, std::nullopt});
  EXPECT_NE(f.install(m), "");
  EXPECT_EQ(platform::readFile(f.staging(m) / "part2.bin.part").size(), 40000u);
  f.server.clearRequests();
  std::vector<int64_t> progress;
  ASSERT_EQ(f.install(m, &progress), "");
  for (int i : {0, 1}) EXPECT_TRUE(f.server.rangesOf(f.target(m, i)).empty());
  EXPECT_EQ(f.server.rangesOf(f.target(m, 2)), std::vector<std::string>{"bytes=40000-"});
  ASSERT_FALSE(progress.empty());
  EXPECT_GE(progress.front(), 200001 + 40000);  // the first two files and the resumed bytes
  for (int i = 0; i < 5; ++i) EXPECT_EQ(platform::readFile(f.models / "aligner" / files[i].first), files[i].second);
}

TEST(ModelStoreInstall, PartialFilesAndServerAnswers) {
  const std::string content = bytes(5000, 'x');
  struct Case {
    const char* label;
    std::string partial;   // left in the staging folder by an earlier attempt
    int64_t manifestSize;  // -1: the content's length
    Fault fault;
    const char* range;  // the Range header of the one request, nullptr when none is made
    const char* error;  // "" for success
  } cases[] = {
      {"200 instead of 206 restarts the file", "garbage", -1, {std::nullopt, true, std::nullopt}, "bytes=7-", ""},
      {"a complete partial file needs no request", content, -1, {}, nullptr, ""},
      {"416 for a file of unknown length", content, 0, {}, "bytes=5000-", ""},
      {"unknown length is always fetched", "", 0, {}, "", ""},
      {"a partial longer than the file starts over", content + "tail", -1, {}, "", ""},
      {"other statuses fail", "", -1, {std::nullopt, false, 503}, "", "HTTP 503"},
      {"a wrong length fails", "", 4000, {}, "", "model.bin: got 5000 of 4000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    auto m = f.model("aligner", "1.0", {{"model.bin", content}});
    if (c.manifestSize >= 0) m.files[0].size = c.manifestSize;
    if (!c.partial.empty()) writeFile(f.staging(m) / "model.bin.part", c.partial);
    f.server.setFault(f.target(m, 0), c.fault);
    EXPECT_EQ(f.install(m), c.error);
    const auto ranges = f.server.rangesOf(f.target(m, 0));
    if (c.range) EXPECT_EQ(ranges, std::vector<std::string>{c.range});
    else EXPECT_TRUE(ranges.empty());
    if (*c.error == 0) {
      EXPECT_EQ(platform::readFile(f.models / "aligner/model.bin"), content);
    }
  }
}

TEST(ModelStoreInstall, WrongLengthOrDigestIsFetchedAgainFromTheStart) {
  Fixture f;
  auto m = f.model("aligner", "1.0", {{"model.bin", bytes(5000, 'q')}});
  const auto good = m.files[0];
  for (const auto& [label, file, error] :
       {std::tuple{"digest", File{good.path, good.size, std::string(64, '0'), {}}, "Checksum mismatch for model.bin"},
        std::tuple{"length", File{good.path, 6000, good.sha256, {}}, "model.bin: got 5000 of 6000 bytes"}}) {
    SCOPED_TRACE(label);
    m.files[0] = file;
    EXPECT_EQ(f.install(m), error);
    EXPECT_TRUE(tree(f.staging(m)).empty());  // neither the file nor its partial stays
    m.files[0] = good;
    f.server.clearRequests();
    EXPECT_EQ(f.install(m), "");
    EXPECT_EQ(f.server.rangesOf(f.target(m, 0)), std::vector<std::string>{""});
  }
}

TEST(ModelStoreInstall, FileUrlsResolveAgainstTheManifest) {
  Fixture f;
  f.server.addFile("/blobs/abc", "hello");
  f.server.addFile("/models/other/x", "world");
  const Model m{"aligner",
                "",
                "3",
                {{"a.txt", 5, testing::sha256Hex("hello"), "/blobs/abc"},
                 {"b.txt", 5, testing::sha256Hex("world"), "other/x"},
                 {"c.txt", 0, "", "http://[bad"}}};
  EXPECT_EQ(f.install(m), "Bad URL for c.txt");
  EXPECT_EQ(platform::readFile(f.staging(m) / "a.txt"), "hello");
  EXPECT_EQ(platform::readFile(f.staging(m) / "b.txt"), "world");
}

// The store on a main loop, with its published states recorded per id.
struct StoreFixture : Fixture {
  platform::MainLoop loop;
  std::unique_ptr<ModelStore> store;
  std::vector<std::string> seen;  // "<id>: <state>" on every change
  platform::Subscription sub;

  void start(const std::vector<Model>& listed) {
    ModelStore::Manifest manifest{listed};
    server.setManifest(manifest.encode());
    store = std::make_unique<ModelStore>(loop, ModelStore::Options{server.manifestURL(), models, {}});
    sub = store->states.subscribe(
        loop, [this, last = std::map<std::string, ModelStore::State>()](const auto& states) mutable {
          for (const auto& [id, s] : states)
            if (!last.count(id) || !(last[id] == s)) seen.push_back(id + ": " + s.description());
          last = states;
        });
  }
  // Refreshes, ensures and waits until no download runs.
  void refreshAndDownload(const std::vector<std::string>& ids) {
    bool started = false;
    store->refreshAndDownload([&] { started = true; });
    ASSERT_TRUE(loop.runUntil(
        [&] {
          if (!started) return false;
          for (const auto& id : ids)
            if (store->isRunning(id)) return false;
          return true;
        },
        std::chrono::seconds(120)));
    loop.runUntilIdle();
  }
};

TEST(ModelStoreTest, DownloadsListedModelsAndPublishesTheirStates) {
  StoreFixture f;
  const auto aligner = f.model("aligner", "1.0", {{"model.onnx", bytes(300000, 'm')}, {"units.txt", "a b"}});
  const auto empty = f.model("empty", "7", {});
  EXPECT_EQ(ModelStore(f.loop, {f.server.manifestURL(), f.models, {}}).state("aligner"), ModelStore::State::unknown());
  f.start({aligner, empty});
  f.refreshAndDownload({"aligner", "empty"});
  EXPECT_EQ(f.store->state("aligner"), ModelStore::State::ready());
  EXPECT_EQ(f.store->state("empty"), ModelStore::State::ready());
  EXPECT_EQ(f.store->state("nope"), ModelStore::State::unavailable());
  EXPECT_EQ(platform::readFile(f.models / "aligner/.version"), "1.0");
  EXPECT_EQ(platform::readFile(f.models / "empty/.version"), "7");
  EXPECT_TRUE(ModelStore::Manifest::decode(platform::readFile(f.models / "manifest.json")));
  const auto& s = f.seen;
  auto at = [&](const std::string& text) { return std::find(s.begin(), s.end(), text) - s.begin(); };
  EXPECT_LT(at("aligner: missing (300003 bytes)"), at("aligner: downloading 0 of 300003 bytes"));
  EXPECT_LT(at("aligner: downloading 0 of 300003 bytes"), at("aligner: verifying"));
  EXPECT_LT(at("aligner: verifying"), at("aligner: ready"));
  EXPECT_LT(at("empty: downloading 0 of 0 bytes"), at("empty: ready"));
  EXPECT_LT(at("aligner: ready"), static_cast<long>(s.size()));

  // Current models: nothing is fetched again, and a second call while nothing runs changes nothing.
  f.server.clearRequests();
  f.refreshAndDownload({"aligner", "empty"});
  EXPECT_EQ(f.server.requests().size(), 1u);  // the manifest only
  EXPECT_EQ(f.store->state("aligner"), ModelStore::State::ready());
}

TEST(ModelStoreTest, InstalledVersionsCompareTrimmed) {
  // "1.2\n" on disk matches the listed "1.2", and a listed " 1.2 " matches too.
  for (const char* listed : {"1.2", " 1.2 "}) {
    SCOPED_TRACE(listed);
    StoreFixture f;
    writeFile(f.models / "aligner/.version", "1.2\n");
    Model m{"aligner", "Aligner", listed, {{"model.onnx", 3, testing::sha256Hex("abc"), std::nullopt}}};
    f.start({m});
    f.refreshAndDownload({"aligner"});
    EXPECT_EQ(f.store->state("aligner"), ModelStore::State::ready());
    EXPECT_EQ(f.server.requests().size(), 1u);
  }
}

TEST(ModelStoreTest, RefusesManifestEntriesThatLeaveTheModelsFolder) {
  struct Case {
    const char* id;
    const char* version;
    const char* path;
  } cases[] = {{"..", "1", "a"},
               {"a/b", "1", "a"},
               {"aligner", "../../x", "a"},
               {"aligner", "", "a"},
               {"aligner", "1", "/tmp/evil"},
               {"aligner", "1", "../../evil"},
               {"aligner", "1", "a//b"},
               {"aligner", "1", ""},
               {"aligner", "1", "a/./b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.version + " " + c.path);
    StoreFixture f;
    const Model m{c.id, "x", c.version, {{c.path, 3, testing::sha256Hex("abc"), "/evil"}}};
    f.server.addFile("/evil", "abc");
    f.start({m});
    f.refreshAndDownload({c.id});
    EXPECT_EQ(f.store->state(c.id).kind, ModelStore::State::Kind::failed);
    EXPECT_EQ(f.server.requests().size(), 1u);  // the manifest only
    EXPECT_EQ(tree(f.dir.path()), (std::vector<std::string>{"Models", "Models/manifest.json"}));
  }
}

TEST(ModelStoreTest, ManifestFallsBackToTheCachedCopy) {
  StoreFixture f;
  const auto m = f.model("aligner", "1.0", {{"model.onnx", "abc"}});
  f.start({m});
  f.refreshAndDownload({"aligner"});
  ASSERT_EQ(f.store->state("aligner"), ModelStore::State::ready());
  // The server now answers 404: the cached manifest keeps the model listed and ready.
  f.server.setManifest("", 404);
  ModelStore again(f.loop, {f.server.manifestURL(), f.models, {}});
  bool done = false;
  again.refresh([&] { done = true; });
  ASSERT_TRUE(f.loop.runUntil([&] { return done; }, std::chrono::seconds(60)));
  EXPECT_EQ(again.manifest.get(), ModelStore::Manifest{{m}});
  EXPECT_EQ(again.state("aligner"), ModelStore::State::ready());

  // Unreachable and no cache: an empty manifest; installed models read ready, others unavailable.
  fs::remove(f.models / "manifest.json");
  ModelStore away(f.loop, {"http://127.0.0.1:1/models/manifest.json", f.models, {}});
  done = false;
  away.refreshAndDownload([&] { done = true; });
  ASSERT_TRUE(f.loop.runUntil([&] { return done; }, std::chrono::seconds(60)));
  EXPECT_EQ(away.manifest.get(), ModelStore::Manifest{});
  EXPECT_EQ(away.state("aligner"), ModelStore::State::ready());
  EXPECT_EQ(away.state("other"), ModelStore::State::unavailable());
}

TEST(ModelStoreTest, OverlappingRefreshesEachPublish) {
  StoreFixture f;
  const auto m = f.model("aligner", "1.0", {{"model.onnx", "abc"}});
  f.start({m});
  int done = 0;
  f.store->refresh([&] { ++done; });
  f.store->refresh([&] { ++done; });  // the first may still be waiting for the server
  ASSERT_TRUE(f.loop.runUntil([&] { return done == 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(f.store->manifest.get(), ModelStore::Manifest{{m}});
  EXPECT_EQ(f.store->state("aligner"), ModelStore::State::missing(3));
}

TEST(ModelStoreTest, ManifestDecodingIsStrict) {
  EXPECT_TRUE(ModelStore::Manifest::decode(R"({"models":[{"id":"a","name":"A","version":"1","extra":1,
      "files":[{"path":"p","size":1,"sha256":"x","url":null}]}]})"));
  for (const char* bad :
       {R"({})", R"({"models":[{"id":"a","name":"A","version":1,"files":[]}]})",
        R"({"models":[{"id":"a","name":"A","version":"1","files":[{"path":"p","size":"1","sha256":"x"}]}]})",
        R"({"models":[{"id":"a","name":"A","version":"1","files":[{"path":"p","size":1.5,"sha256":"x"}]}]})",
        R"({"models":[{"id":"a","name":"A","version":"1","files":[{"path":"p","size":-1,"sha256":"x"}]}]})",
        R"({"models":[{"id":"a","name":"A","version":"1","files":[{"path":"p","size":9223372036854775807,"sha256":"x"},
                              {"path":"q","size":1,"sha256":"y"}]}]})",
        "not json"}) {
    std::string error;
    EXPECT_FALSE(ModelStore::Manifest::decode(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  const ModelStore::Manifest m{{{"a", "A", "1", {{"p", 1, "x", std::nullopt}, {"q", 2, "y", "u"}}}}};
  EXPECT_EQ(
      m.encode(),
      R"({"models":[{"files":[{"path":"p","sha256":"x","size":1},{"path":"q","sha256":"y","size":2,"url":"u"}],"id":"a","name":"A","version":"1"}]})");
  EXPECT_EQ(ModelStore::Manifest::decode(m.encode()), m);
}

TEST(ModelStoreProbe, InstallsIntoAFreshHome) {
  testing::ModelServer server;
  testing_support::TempDir home;
  const std::string content = bytes(200000, 'p');
  server.addFile("/models/aligner/2.1/model.onnx", content);
  server.setManifest(ModelStore::Manifest{
      {{"aligner", "Aligner", "2.1", {{"model.onnx", 200000, testing::sha256Hex(content), std::nullopt}}}}}
                         .encode());
  const std::string command = "HOME='" + home.path().string() +
                              "' '" TRANSCRIPTION_PROBE "' model-store --manifest-url '" + server.manifestURL() +
                              "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), "aligner: missing (200000 bytes)");
  EXPECT_TRUE(out.ends_with("aligner: ready\n")) << out;
  EXPECT_EQ(platform::readFile(home.path() / "Library/Application Support/Reelhouse/Models/aligner/.version"), "2.1");
}

}  // namespace
}  // namespace recorder
