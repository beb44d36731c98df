// The account and the share credentials: which keyring item is the account, what "share.json"
// adds, and when the file is not trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/core/files/files.h"
#include "recorder/services/sharing/share_credentials.h"
#include "recorder/services/sharing/testing/share_stub.h"

namespace recorder {
namespace {

TEST(ShareCredentialsTest, Resolve) {
  testing::privateHome();
  testing_support::TempDir tmp("orvanta-share");
  const auto file = tmp.path() / "share.json";
  struct Row {
    const char* name;
    std::optional<std::string> fileText;
    mode_t mode;
    std::optional<ReelhouseAccount> account;
    std::optional<ShareCredentials> expected;
  };
  const ReelhouseAccount account{"https://a.example/", "tok", std::nullopt, std::nullopt};
  const Row rows[] = {
      {"account, file with autoUpload and its own endpoint",
       R"({"autoUpload":true,"endpoint":"https://f.example","token":"ft"})", 0600, account,
       ShareCredentials{"https://a.example", "tok", true, true}},
      {"account, no file", std::nullopt, 0600, ReelhouseAccount{"https://a.example//", "tok", {}, {}},
       ShareCredentials{"https://a.example/", "tok", std::nullopt, true}},
      {"account, autoUpload of the wrong type", R"({"autoUpload":"yes"})", 0600, account,
       ShareCredentials{"https://a.example", "tok", std::nullopt, true}},
      {"file only", R"({"endpoint":"https://f.example/","token":"ft","autoUpload":false})", 0600, std::nullopt,
       ShareCredentials{"https://f.example", "ft", false, false}},
      {"file only, no autoUpload", R"({"endpoint":"https://f.example/","token":"ft"})", 0600, std::nullopt,
       ShareCredentials{"https://f.example", "ft", std::nullopt, false}},
      {"file with an empty token", R"({"endpoint":"https://f.example","token":""})", 0600, std::nullopt, std::nullopt},
      {"file without a token", R"({"endpoint":"https://f.example"})", 0600, std::nullopt, std::nullopt},
      {"file with autoUpload of the wrong type", R"({"endpoint":"https://f.example","token":"ft","autoUpload":"1"})",
       0600, std::nullopt, std::nullopt},
      {"malformed file", R"({"endpoint":)", 0600, std::nullopt, std::nullopt},
      // A token that others may read is not used.
      {"file readable by others", R"({"endpoint":"https://f.example","token":"ft","autoUpload":true})", 0644,
       std::nullopt, std::nullopt},
      {"file readable by the group, with an account", R"({"autoUpload":true})", 0640, account,
       ShareCredentials{"https://a.example", "tok", std::nullopt, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file);
    if (row.fileText) {
      platform::atomicWrite(file, *row.fileText);
      ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
    }
    auto got = ShareCredentials::resolve(row.account, file);
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->endpoint, row.expected->endpoint);
    EXPECT_EQ(got->token, row.expected->token);
    EXPECT_EQ(got->autoUpload, row.expected->autoUpload);
    EXPECT_EQ(got->signedIn, row.expected->signedIn);
  }
  const std::string log = testing::traced();
  EXPECT_NE(log.find("it may be read by other users"), std::string::npos);
  EXPECT_EQ(log.find("ft"), std::string::npos);  // no token in the trace
}

TEST(AccountStoreTest, NewestCompleteItemWins) {
  using Item = platform::SecretItem;
  const std::string good = R"({"endpoint":"https://a.example","token":"t1","email":"a@example.org"})";
  const std::string other = R"({"endpoint":"https://b.example","token":"t2"})";
  struct Row {
    const char* name;
    std::vector<Item> items;
    std::optional<std::string> endpoint;
    int32_t status;
  };
  const Row rows[] = {
      {"no items", {}, std::nullopt, AccountStore::kItemNotFound},
      {"one item", {{"me", 10, good}}, "https://a.example", 0},
      {"the newer one wins, whatever the names", {{"a", 10, good}, {"z", 20, other}}, "https://b.example", 0},
      {"a newer item with an empty endpoint is skipped",
       {{"new", 20, R"({"endpoint":"","token":"t"})"}, {"old", 10, good}},
       "https://a.example",
       0},
      {"a newer broken item is skipped", {{"new", 20, "not json"}, {"old", 10, good}}, "https://a.example", 0},
      {"a dated item before an undated one",
       {{"undated", std::nullopt, other}, {"dated", 5, good}},
       "https://a.example",
       0},
      {"an item without an account name is skipped",
       {{std::nullopt, 30, other}, {"a", 10, good}},
       "https://a.example",
       0},
      {"an unreadable secret", {{"a", 10, std::nullopt}}, std::nullopt, AccountStore::kItemNotFound},
      {"a token of the wrong type", {{"a", 10, R"({"endpoint":"https://a.example","token":5})"}}, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto [account, status] = AccountStore::read(row.items);
    EXPECT_EQ(account ? std::optional<std::string>(account->endpoint) : std::nullopt, row.endpoint);
    EXPECT_EQ(status, row.status);
  }
}

TEST(AccountStoreTest, DecodeAndTheSwitchOff) {
  EXPECT_EQ(ReelhouseAccount::decode(R"({"endpoint":"e","token":"t","email":null,"userId":"u","extra":1})"),
            (ReelhouseAccount{"e", "t", std::nullopt, "u"}));
  for (const char* bad : {R"({"endpoint":"e"})", R"({"endpoint":"e","token":"t","email":3})", "[]", ""})
    EXPECT_FALSE(ReelhouseAccount::decode(bad)) << bad;
  ::setenv("REELHOUSE_NO_KEYCHAIN", "", 1);
  EXPECT_FALSE(AccountStore::current());
}

}  // namespace
}  // namespace recorder
