// The system's store against a real Secret Service (run through with_keyring.sh).
#include <gtest/gtest.h>

#include "platform/credentials/entry.hpp"
#include "platform/credentials/store.hpp"
#include "tests/platform/credentials/keyring_probe.hpp"

namespace {

using namespace platform::credentials;

// Each test gets a new system store and entry. `by_target` holds the two attributes the store
// looks items up by: the service, and the target as make_entry builds it (key, dot, service).
class SecretServiceStore : public testing::Test {
 protected:
  std::unique_ptr<CredentialStore> store = make_system_store();
  Entry entry = *make_entry("org.example.test", "api-key");
  keyring_probe::Attributes by_target = {{"service", "org.example.test"}, {"target", "api-key.org.example.test"}};

  // A failed read is recorded as a test failure, with its cause, but still returns an empty vector
  // so the caller can go on.
  std::vector<std::uint8_t> read_blob() {
    auto blob = store->read(entry);
    EXPECT_TRUE(blob) << (blob ? "" : blob.error().cause_text());
    if (!blob) return {};
    return {blob->view().begin(), blob->view().end()};
  }
};

TEST_F(SecretServiceStore, KeepsOneItemPerEntryWithItsNamesAndTheBlob) {
  const std::vector<std::uint8_t> first = {0x61, 0x00};
  const std::vector<std::uint8_t> second = {0x62, 0x00, 0x63, 0x00};
  ASSERT_TRUE(store->write(entry, first));
  // The second write must replace the first, leaving one item that carries the user attribute and
  // the newer bytes.
  ASSERT_TRUE(store->write(entry, second));

  auto items = keyring_probe::find(by_target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes.at("user"), "api-key");
  EXPECT_EQ(items[0].secret, second);
  EXPECT_EQ(read_blob(), second);
}

// An empty blob is stored and read back as success, which keeps it apart from not_found.
TEST_F(SecretServiceStore, AnEmptyBlobIsAnEntry) {
  ASSERT_TRUE(store->write(entry, {}));
  auto blob = store->read(entry);
  ASSERT_TRUE(blob);
  EXPECT_TRUE(blob->empty());
}

// At this level, removing a missing entry is not_found; delete_credential is what turns that into
// success.
TEST_F(SecretServiceStore, MissingEntriesAreNotFound) {
  auto blob = store->read(entry);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().fault, StoreFault::not_found);
  auto removed = store->remove(entry);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().fault, StoreFault::not_found);
}

TEST_F(SecretServiceStore, TheTargetAloneFindsTheEntry) {
  // Another service, and the same key under this service's name in another attribute, are other entries.
  Entry other_service = *make_entry("org.example.other", "api-key");
  ASSERT_TRUE(store->write(other_service, std::vector<std::uint8_t>{1, 0}));
  keyring_probe::write_foreign({{"service", "org.example.test"}, {"target", "api-key.org.example.other"}}, {2, 0});
  // A different service, or a matching key with a different target, does not match, so the read
  // finds nothing.
  EXPECT_EQ(store->read(entry).error().fault, StoreFault::not_found);

  // An item that another client wrote with other attributes besides service and target is this entry.
  keyring_probe::write_foreign({{"service", "org.example.test"}, {"target", "api-key.org.example.test"}, {"x", "y"}},
                               {3, 0});
  // Extra attributes do not stop a match on service and target.
  EXPECT_EQ(read_blob(), (std::vector<std::uint8_t>{3, 0}));

  // Writing replaces it in place instead of adding a second item that reads could miss.
  ASSERT_TRUE(store->write(entry, std::vector<std::uint8_t>{4, 0}));
  auto items = keyring_probe::find(by_target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, (std::vector<std::uint8_t>{4, 0}));

  ASSERT_TRUE(store->remove(entry));
  EXPECT_TRUE(keyring_probe::find(by_target).empty());
  // Removing this entry leaves the same key under the other service in place.
  EXPECT_TRUE(store->read(other_service));
}

// Two matching items exist, one with an extra user attribute, and a single remove deletes both.
TEST_F(SecretServiceStore, RemovesEveryItemOfTheEntry) {
  keyring_probe::write_foreign(by_target, {1, 0});
  auto with_user = by_target;
  with_user["user"] = "someone";
  keyring_probe::write_foreign(with_user, {2, 0});
  ASSERT_EQ(keyring_probe::find(by_target).size(), 2u);
  ASSERT_TRUE(store->remove(entry));
  EXPECT_TRUE(keyring_probe::find(by_target).empty());
}

TEST_F(SecretServiceStore, ALockedKeyringIsNoAccess) {
  ASSERT_TRUE(store->write(entry, std::vector<std::uint8_t>{1, 0}));
  // After this every operation fails with no_access, because no unlock prompt can succeed here.
  keyring_probe::lock_all();

  auto blob = store->read(entry);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().fault, StoreFault::no_access) << blob.error().cause_text();
  auto written = store->write(entry, std::vector<std::uint8_t>{2, 0});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().fault, StoreFault::no_access) << written.error().cause_text();
  auto removed = store->remove(entry);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().fault, StoreFault::no_access) << removed.error().cause_text();
  EXPECT_TRUE(store_error_text(removed.error()).starts_with("Couldn't access platform secure storage: "));

  // Creating a new item in a locked keyring is also no_access, not only changing an existing one.
  Entry fresh = *make_entry("org.example.test", "never-written");
  auto created = store->write(fresh, std::vector<std::uint8_t>{1, 0});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().fault, StoreFault::no_access) << created.error().cause_text();
}

}  // namespace
