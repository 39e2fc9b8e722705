// The platform-secret commands against the system's store: a real Secret Service (run through with_keyring.sh).
#include "src/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/credentials/keyring_probe.hpp"

namespace {

using namespace vorlix_lib;
namespace credentials = platform::credentials;

// Builds keys and values of an exact byte length for the limit tests.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// "null", the value in quotes, or "error: " and the text: one line to compare.
std::string answer(const platform::Result<std::optional<std::string>>& got) {
  if (!got) return "error: " + got.error();
  // The quotes tell the empty string ("''") apart from a missing value ("null").
  return *got ? "'" + **got + "'" : "null";
}
// Success reads "null", the same text as a missing value, so set, delete and get compare against
// one string.
std::string answer(const platform::Result<void>& done) { return done ? "null" : "error: " + done.error(); }

// Passes every call to the system's store and counts them.
class CountingStore final : public credentials::CredentialStore {
 public:
  // Tests copy this count before refused calls and compare afterwards to show that a refusal never
  // reaches the store.
  int calls = 0;
  credentials::StoreResult<void> write(const credentials::Entry& e, std::span<const std::uint8_t> blob) override {
    ++calls;
    return default_credential_store().write(e, blob);
  }
  credentials::StoreResult<credentials::SecretBytes> read(const credentials::Entry& e) override {
    ++calls;
    return default_credential_store().read(e);
  }
  credentials::StoreResult<void> remove(const credentials::Entry& e) override {
    ++calls;
    return default_credential_store().remove(e);
  }
};

class PlatformSecrets : public testing::Test {
 protected:
  CountingStore store;

  // Counts every item carrying the service attribute through the keyring probe, apart from the
  // store under test.
  static std::size_t entries() { return keyring_probe::find({{"service", "de.vorlix.companion"}}).size(); }
};

TEST_F(PlatformSecrets, AMissingKeyReadsNullAndDeletesWithoutCreatingAnEntry) {
  EXPECT_EQ(answer(get_platform_secret(store, "never-set")), "null");
  EXPECT_EQ(answer(delete_platform_secret(store, "never-set")), "null");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(PlatformSecrets, SetReplacesDeleteRemoves) {
  ASSERT_EQ(answer(set_platform_secret(store, "token", "first")), "null");
  ASSERT_EQ(answer(set_platform_secret(store, "token", "second \xF0\x9F\x94\x91")), "null");
  EXPECT_EQ(answer(get_platform_secret(store, "token")), "'second \xF0\x9F\x94\x91'");
  // The second set replaced the first value instead of adding an entry beside it.
  EXPECT_EQ(entries(), 1u);

  EXPECT_EQ(answer(delete_platform_secret(store, "token")), "null");
  EXPECT_EQ(answer(get_platform_secret(store, "token")), "null");
  // Deleting an entry that is already gone still answers "null".
  EXPECT_EQ(answer(delete_platform_secret(store, "token")), "null");
}

TEST_F(PlatformSecrets, TheEmptyValueReadsBackAsTheEmptyString) {
  ASSERT_EQ(answer(set_platform_secret(store, "empty", "")), "null");
  EXPECT_EQ(answer(get_platform_secret(store, "empty")), "''");
}

TEST_F(PlatformSecrets, TheEntryIsNamedByKeyAndServiceAndHoldsUtf16) {
  ASSERT_EQ(answer(set_platform_secret(store, "Sync.Password", "h\xC3\xA9")), "null");
  ASSERT_EQ(answer(set_platform_secret(store, "sync.password", "other")), "null");
  auto items =
      keyring_probe::find({{"service", "de.vorlix.companion"}, {"target", "Sync.Password.de.vorlix.companion"}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes.at("user"), "Sync.Password");
  // The stored secret is the value's UTF-16 encoding, two bytes per unit, not its UTF-8 bytes.
  EXPECT_EQ(items[0].secret, (std::vector<std::uint8_t>{0x68, 0x00, 0xE9, 0x00}));
  // Letter case counts: the two keys are two entries.
  EXPECT_EQ(answer(get_platform_secret(store, "Sync.Password")), "'h\xC3\xA9'");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(PlatformSecrets, KeysUpTo513Utf8BytesAreUsedAndLongerOnesNeverReachTheStore) {
  // 513 single-byte characters are exactly 513 UTF-8 bytes, the largest key allowed.
  const std::string longest = repeat("k", 513);
  ASSERT_EQ(answer(set_platform_secret(store, longest, "v")), "null");
  EXPECT_EQ(answer(get_platform_secret(store, longest)), "'v'");
  EXPECT_EQ(answer(delete_platform_secret(store, longest)), "null");

  const std::string refused = "error: Attribute 'user' is longer than platform limit of 513 chars";
  const int calls = store.calls;
  // 514 'k' is one byte over the limit. The two-byte sequence repeated 257 times is also 514
  // bytes, though only 257 characters, so the limit counts UTF-8 bytes.
  for (const std::string& key : {repeat("k", 514), repeat("\xC3\xA9", 257)}) {
    EXPECT_EQ(answer(set_platform_secret(store, key, "v")), refused);
    EXPECT_EQ(answer(get_platform_secret(store, key)), refused);
    EXPECT_EQ(answer(delete_platform_secret(store, key)), refused);
  }
  EXPECT_EQ(store.calls, calls);
  // The 513-byte entry was deleted above, and none of the refused sets created one.
  EXPECT_EQ(entries(), 0u);
}

// The store would cut a key at U+0000, so "a\0b" would overwrite, read or delete the entry of "a".
TEST_F(PlatformSecrets, AKeyHoldingNulIsRefusedAndLeavesTheEntryItWouldHit) {
  ASSERT_EQ(answer(set_platform_secret(store, "nul", "first")), "null");
  const std::string refused = "error: Attribute 'user' must not contain the character U+0000";
  const int calls = store.calls;
  // NUL in the middle, alone, and at the end: each would cut the key to "nul" or to nothing.
  for (const std::string& key : {std::string("nul\0b", 5), std::string("\0", 1), std::string("nul\0", 4)}) {
    EXPECT_EQ(answer(set_platform_secret(store, key, "second")), refused);
    EXPECT_EQ(answer(get_platform_secret(store, key)), refused);
    EXPECT_EQ(answer(delete_platform_secret(store, key)), refused);
  }
  EXPECT_EQ(store.calls, calls);
  // The "nul" entry still holds its first value after every refused call.
  EXPECT_EQ(answer(get_platform_secret(store, "nul")), "'first'");
  EXPECT_EQ(answer(delete_platform_secret(store, "nul")), "null");
}

TEST_F(PlatformSecrets, ValuesUpTo1280Utf16UnitsAreStoredAndALongerOneLeavesTheEntry) {
  const std::string key = "long";
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // 1278 units plus the two of the astral character make 1280 units, or 2560 bytes, which is
  // exactly the limit.
  const std::string most = repeat("v", 1278) + astral;
  ASSERT_EQ(answer(set_platform_secret(store, key, most)), "null");
  EXPECT_EQ(answer(get_platform_secret(store, key)), "'" + most + "'");

  const std::string refused =
      "error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  const int calls = store.calls;
  // 1281 units are 2562 bytes, two over.
  EXPECT_EQ(answer(set_platform_secret(store, key, repeat("v", 1281))), refused);
  // Here the astral character's second unit pushes the value to 1281 units.
  EXPECT_EQ(answer(set_platform_secret(store, key, repeat("v", 1279) + astral)), refused);
  EXPECT_EQ(store.calls, calls);
  // The refused sets left the earlier value in place.
  EXPECT_EQ(answer(get_platform_secret(store, key)), "'" + most + "'");
}

TEST_F(PlatformSecrets, AnOddLengthBlobFromAnotherClientIsNotText) {
  // Three bytes cannot be whole two-byte UTF-16 units.
  keyring_probe::write_foreign({{"service", "de.vorlix.companion"}, {"target", "odd.de.vorlix.companion"}},
                               {0x41, 0x00, 0x42});
  EXPECT_EQ(answer(get_platform_secret(store, "odd")), "error: Data is not UTF-8 encoded");

  // Setting the key repairs the entry rather than adding one beside it.
  ASSERT_EQ(answer(set_platform_secret(store, "odd", "even")), "null");
  EXPECT_EQ(answer(get_platform_secret(store, "odd")), "'even'");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(PlatformSecrets, ALockedKeyringCannotBeAccessed) {
  ASSERT_EQ(answer(set_platform_secret(store, "token", "v")), "null");
  // Only the fixed prefix is compared; the rest of the error text comes from the system store.
  keyring_probe::lock_all();
  const std::string prefix = "error: Couldn't access platform secure storage: ";
  EXPECT_TRUE(answer(get_platform_secret(store, "token")).starts_with(prefix));
  EXPECT_TRUE(answer(set_platform_secret(store, "token", "w")).starts_with(prefix));
  EXPECT_TRUE(answer(delete_platform_secret(store, "token")).starts_with(prefix));
}

// The commands run on several worker threads at once; calls for different keys must not disturb each other.
TEST_F(PlatformSecrets, CallsFromSeveralThreadsForDifferentKeysAreIndependent) {
  // One slot per thread; an empty string means that thread passed.
  std::vector<std::string> failures(8);
  {
    // The jthreads join when this block ends, before failures is read.
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < failures.size(); ++t) {
      workers.emplace_back([t, &failures] {
        // Each thread calls the system store directly rather than the fixture's counting store.
        auto& system = default_credential_store();
        for (int round = 0; round < 5; ++round) {
          std::string key = "thread-" + std::to_string(t);
          std::string value = key + "/" + std::to_string(round);
          std::string got;
          if (answer(set_platform_secret(system, key, value)) != "null" ||
              (got = answer(get_platform_secret(system, key))) != "'" + value + "'") {
            // got stays empty when the set itself failed, because the get is then never evaluated.
            failures[t] = key + " read " + got;
            return;
          }
        }
        if (answer(delete_platform_secret(system, "thread-" + std::to_string(t))) != "null") failures[t] = "delete";
      });
    }
  }
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  // Every thread deleted its own key at the end, so no entry is left.
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
