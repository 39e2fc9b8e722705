// The system's store with a session bus that does not exist (the test sets the bus address).
#include <gtest/gtest.h>

#include "platform/credentials/entry.hpp"
#include "platform/credentials/store.hpp"

namespace {

using namespace platform::credentials;

TEST(UnreachableSecretService, EveryOperationIsNoAccess) {
  auto store = make_system_store();
  Entry entry = *make_entry("org.example.test", "k");
  const std::string prefix = "Couldn't access platform secure storage: ";

  auto set = set_password(*store, entry, "v");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with(prefix)) << set.error();
  auto got = get_password(*store, entry);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
  auto deleted = delete_credential(*store, entry);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with(prefix)) << deleted.error();
}

}  // namespace
