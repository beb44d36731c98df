// The account from a real keyring: gnome-keyring on the test's private session bus, items stored
// the way the editor stores them (generic passwords of the account service).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "recorder/services/sharing/share_credentials.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

TEST(AccountKeyringTest, ReadsTheNewestCompleteAccount) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || run("command -v gnome-keyring-daemon >/dev/null") != 0 ||
      run("command -v secret-tool >/dev/null") != 0)
    GTEST_SKIP() << "no session bus or no gnome-keyring";
  testing_support::TempDir data("orvanta-keyring");
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // An unlocked login keyring with a password of its own, then the secrets service.
  ASSERT_EQ(run("printf pw | gnome-keyring-daemon --login >/dev/null 2>&1 && "
                "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1"),
            0);
  const std::string service = AccountStore::kService;
  auto store = [&](const std::string& account, const std::string& secret) {
    return run("printf '%s' '" + secret + "' | secret-tool store --label=Orvanta service " + service + " account " +
               account);
  };
  ASSERT_EQ(store("old", R"({"endpoint":"https://a.example/","token":"t1","email":"me@example.org"})"), 0);
  ASSERT_EQ(run("sleep 1.1"), 0);  // the keyring keeps whole seconds: the next item is newer
  ASSERT_EQ(store("new", R"({"endpoint":"","token":"t2"})"), 0);  // newer, but incomplete
  ASSERT_EQ(store("elsewhere", R"({"endpoint":"https://b.example","token":"t3"})"), 0);
  ASSERT_EQ(run("printf x | secret-tool store --label=Other service another.service account x"), 0);

  const auto items = platform::genericPasswords(service);
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    EXPECT_TRUE(item.account && item.modifiedSeconds && item.secret);
  }
  // "elsewhere" is as new as "new" or newer; both newer than "old": the complete newest wins.
  const auto [account, status] = AccountStore::read(items);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->endpoint, "https://b.example");
  EXPECT_EQ(status, 0);

  ASSERT_EQ(run("secret-tool clear service " + service + " account elsewhere"), 0);
  const auto [older, status2] = AccountStore::read(platform::genericPasswords(service));
  ASSERT_TRUE(older);
  EXPECT_EQ(*older, (ReelhouseAccount{"https://a.example/", "t1", "me@example.org", std::nullopt}));
  EXPECT_EQ(ShareCredentials::resolve(older, data.path() / "none.json")->endpoint, "https://a.example");
}

}  // namespace
}  // namespace recorder
