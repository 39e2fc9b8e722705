/*
 * Tests how credential entries are named and checked against platform limits, how secrets become
 * little-endian UTF-16 blobs and back, and how Windows error codes map to faults and texts. The
 * operation tests run get_password, set_password and delete_credential against ScriptedStore. That
 * store either replays one chosen fault or keeps the last written blob, so the tests can see how
 * each operation turns store results into its own answer.
 */
#include "platform/credentials/entry.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/credentials/store.hpp"

namespace {

using namespace platform::credentials;

// Builds limit-sized inputs by concatenating `times` copies of `piece`; zero copies give an empty
// string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kPoo = "\xF0\x9F\x92\xA9";  // U+1F4A9: four UTF-8 bytes, two UTF-16 units
const std::string kEuro = "\xE2\x82\xAC";     // U+20AC: three UTF-8 bytes, one UTF-16 unit

TEST(MakeEntry, NamesTheEntryByKeyAndService) {
  // The target name is the key, a dot, then the service, so spaces and dots in the key stay as
  // they are.
  auto entry = make_entry("de.example.app", "Token.A b");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->target_name, "Token.A b.de.example.app");
  EXPECT_EQ(entry->user_name, "Token.A b");
  EXPECT_EQ(entry->service, "de.example.app");
  EXPECT_EQ(entry->target_alias, "");
  EXPECT_FALSE(entry->comment.empty());
  EXPECT_LE(entry->comment.size(), kMaxCommentBytes);
}

// `fits` tells whether make_entry must succeed for this key.
struct KeyCase {
  const char* name;
  std::string key;
  bool fits;
};

class KeyLimit : public testing::TestWithParam<KeyCase> {};

// The key is measured in UTF-8 bytes, not in characters.
TEST_P(KeyLimit, CountsUtf8Bytes) {
  auto entry = make_entry("svc", GetParam().key);
  if (GetParam().fits) {
    EXPECT_TRUE(entry) << entry.error();
  } else {
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "Attribute 'user' is longer than platform limit of 513 chars");
  }
}

// Worked limits for 513 bytes: 256 two-byte characters plus one ASCII byte is 513 and fits, 257
// two-byte characters is 514 and fails, 171 three-byte characters is 513 and fits, and 172 is 516
// and fails.
INSTANTIATE_TEST_SUITE_P(Cases, KeyLimit,
                         testing::Values(KeyCase{"empty", "", true}, KeyCase{"ascii_513", repeat("k", 513), true},
                                         KeyCase{"ascii_514", repeat("k", 514), false},
                                         KeyCase{"two_byte_256_plus_one", repeat("\xC3\xA9", 256) + "k", true},
                                         KeyCase{"two_byte_257", repeat("\xC3\xA9", 257), false},
                                         KeyCase{"three_byte_171", repeat(kEuro, 171), true},
                                         KeyCase{"three_byte_172", repeat(kEuro, 172), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckLimits, ChecksEveryFieldInOrder) {
  // Positional order, as the error cases show: service, target, user, comment, target alias.
  Entry fits{"svc", "k.svc", "k", "c", ""};
  EXPECT_TRUE(check_limits(fits));

  struct Case {
    Entry entry;
    std::string text;
  };
  // Each case breaks one field except the last, which breaks user, target and comment together and
  // still gets the user error, so user is checked first.
  const Case cases[] = {
      {{"svc", "", "k", "c", ""}, "Attribute 'target' is empty"},
      {{"svc", repeat("t", 32768), "k", "c", ""}, "Attribute 'target' is longer than platform limit of 32767 chars"},
      {{"svc", "k.svc", "k", "c", repeat("a", 257)},
       "Attribute 'target alias' is longer than platform limit of 256 chars"},
      {{"svc", "k.svc", "k", repeat("c", 257), ""}, "Attribute 'comment' is longer than platform limit of 256 chars"},
      // The user name is checked before the rest.
      {{"svc", "", repeat("u", 514), repeat("c", 257), ""},
       "Attribute 'user' is longer than platform limit of 513 chars"},
  };
  for (const auto& c : cases) {
    auto checked = check_limits(c.entry);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error(), c.text);
  }
  // Every field exactly at its limit passes: target 32767, comment 256 and alias 256.
  EXPECT_TRUE(check_limits({"svc", repeat("t", 32767), "k", repeat("c", 256), repeat("a", 256)}));
}

struct BlobCase {
  const char* name;
  std::string text;
  std::vector<std::uint8_t> blob;
};

class SecretBlob : public testing::TestWithParam<BlobCase> {};

// The blob holds one two-byte little-endian unit per UTF-16 code unit and has no trailing zero
// unit; decoding the expected bytes must give back the original text.
TEST_P(SecretBlob, EncodesLittleEndianWithoutTerminatorAndDecodesBack) {
  auto blob = encode_secret(GetParam().text);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(std::vector<std::uint8_t>(blob->view().begin(), blob->view().end()), GetParam().blob);
  EXPECT_EQ(decode_secret(GetParam().blob), GetParam().text);
}

// Worked bytes: U+20AC is unit 0x20AC, so AC 20; U+1F4A9 becomes the surrogate pair D83D DCA9, so
// 3D D8 A9 DC; an embedded NUL is kept as a zero unit.
INSTANTIATE_TEST_SUITE_P(Cases, SecretBlob,
                         testing::Values(BlobCase{"empty", "", {}}, BlobCase{"ascii", "Ab", {0x41, 0, 0x62, 0}},
                                         BlobCase{"latin", "\xC3\xA9", {0xE9, 0}}, BlobCase{"bmp", kEuro, {0xAC, 0x20}},
                                         BlobCase{"astral", kPoo, {0x3D, 0xD8, 0xA9, 0xDC}},
                                         BlobCase{"nul_inside", std::string("a\0b", 3), {0x61, 0, 0, 0, 0x62, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// 1280 UTF-16 units is 2560 bytes. A four-byte UTF-8 character costs two units, so 1278 ASCII
// characters plus one such character is 1280 and fits, 1279 plus one is 1281 and fails, and 640 of
// them is exactly 1280.
TEST(EncodeSecret, LimitsTheValueTo1280Utf16Units) {
  const std::string too_long = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  struct Case {
    const char* name;
    std::string value;
    bool fits;
  };
  const Case cases[] = {
      {"ascii_1280", repeat("v", 1280), true},
      {"ascii_1281", repeat("v", 1281), false},
      {"three_byte_1280", repeat(kEuro, 1280), true},  // 3,840 UTF-8 bytes, still 2,560 encoded
      {"astral_counts_two", repeat("v", 1278) + kPoo, true},
      {"astral_one_over", repeat("v", 1279) + kPoo, false},
      {"astral_640", repeat(kPoo, 640), true},
      {"astral_641", repeat(kPoo, 641), false},
  };
  for (const auto& c : cases) {
    auto blob = encode_secret(c.value);
    if (c.fits) {
      ASSERT_TRUE(blob) << c.name;
      // Every fitting case sits exactly on the limit, so each blob is 2560 bytes.
      EXPECT_EQ(blob->size(), 2560u) << c.name;
    } else {
      ASSERT_FALSE(blob) << c.name;
      EXPECT_EQ(blob.error(), too_long) << c.name;
    }
  }
}

// An odd byte count, a lone surrogate or a surrogate out of order is refused, and every such blob
// gets the same error text.
TEST(DecodeSecret, RefusesBlobsThatAreNotUtf16) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0x41},                    // odd length
      {0x41, 0, 0x42},           // odd length after a whole unit
      {0x3D, 0xD8},              // high surrogate at the end
      {0xA9, 0xDC, 0x41, 0},     // low surrogate first
      {0x3D, 0xD8, 0x41, 0},     // high surrogate before a plain unit
  };
  for (const auto& blob : bad) {
    auto text = decode_secret(blob);
    ASSERT_FALSE(text) << testing::PrintToString(blob);
    EXPECT_EQ(text.error(), "Data is not UTF-8 encoded");
  }
}

// Codes that have a known name are written by name, and other codes as unsigned decimal;
// 4294967295 checks that the full 32-bit range prints without a sign.
TEST(StoreError, MapsWindowsCodesToFaultsAndTexts) {
  struct Case {
    std::uint32_t code;
    StoreFault fault;
    std::string text;
  };
  const Case cases[] = {
      {1168, StoreFault::not_found, "No matching entry found in secure storage"},
      {1312, StoreFault::no_access, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {87, StoreFault::failure, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, StoreFault::failure, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {2202, StoreFault::failure, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {5, StoreFault::failure, "Platform secure storage failure: Windows error code 5"},
      {4294967295u, StoreFault::failure, "Platform secure storage failure: Windows error code 4294967295"},
  };
  for (const auto& c : cases) {
    StoreError error = StoreError::from_windows(c.code);
    EXPECT_EQ(error.fault, c.fault) << c.code;
    EXPECT_EQ(store_error_text(error), c.text);
  }
  // A fault built from a text cause puts that text after the fault's prefix in place of a Windows
  // code.
  EXPECT_EQ(store_error_text({StoreFault::no_access, std::string("locked")}),
            "Couldn't access platform secure storage: locked");
  EXPECT_EQ(store_error_text({StoreFault::failure, std::string("broken")}), "Platform secure storage failure: broken");
}

// Scripts the faults that the system's store cannot be made to give on demand.
class ScriptedStore final : public CredentialStore {
 public:
  // When set, every operation returns this error and leaves `stored` unchanged.
  std::optional<StoreError> fault;
  // write copies the blob here and read hands it back, so a test can also plant raw bytes for
  // read.
  std::vector<std::uint8_t> stored;
  // Counts every operation, whether it fails or succeeds, so a test can prove a call never reached
  // the store.
  int calls = 0;

  StoreResult<void> write(const Entry&, std::span<const std::uint8_t> blob) override {
    ++calls;
    if (fault) return std::unexpected(*fault);
    stored.assign(blob.begin(), blob.end());
    return {};
  }
  StoreResult<SecretBytes> read(const Entry&) override {
    ++calls;
    if (fault) return std::unexpected(*fault);
    // With no fault, read always succeeds, even when nothing was written, and returns whatever
    // `stored` holds.
    return SecretBytes(stored);
  }
  StoreResult<void> remove(const Entry&) override {
    ++calls;
    if (fault) return std::unexpected(*fault);
    return {};
  }
};

class Operations : public testing::Test {
 protected:
  ScriptedStore store;
  // Dereferenced without a check because "svc" and "k" are well inside every limit.
  Entry entry = *make_entry("svc", "k");
};

// not_found has three meanings: get_password reports success with no value, delete_credential
// reports success, and set_password reports the fault's text.
TEST_F(Operations, NotFoundIsNullForGetSuccessForDeleteAndAnErrorForSet) {
  store.fault = StoreError::from_windows(kErrorNotFound);
  auto got = get_password(store, entry);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(delete_credential(store, entry));
  auto set = set_password(store, entry, "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "No matching entry found in secure storage");
}

TEST_F(Operations, OtherFaultsAnswerTheirTextsFromEveryOperation) {
  // 31 has no name in the mapping, so it also covers the numeric form of the text; each operation
  // returns store_error_text unchanged.
  for (std::uint32_t code : {kErrorNoSuchLogonSession, kErrorInvalidParameter, 31u}) {
    store.fault = StoreError::from_windows(code);
    std::string text = store_error_text(*store.fault);
    EXPECT_EQ(set_password(store, entry, "v").error(), text);
    EXPECT_EQ(get_password(store, entry).error(), text);
    EXPECT_EQ(delete_credential(store, entry).error(), text);
  }
}

TEST_F(Operations, WritesTheEncodedValueAndReadsItBack) {
  // "h" plus a two-byte character encodes to 68 00 E9 00, and reading that back gives the UTF-8
  // text again.
  ASSERT_TRUE(set_password(store, entry, "h\xC3\xA9"));
  EXPECT_EQ(store.stored, (std::vector<std::uint8_t>{0x68, 0, 0xE9, 0}));
  auto got = get_password(store, entry);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "h\xC3\xA9");
}

// 1281 units is over the limit, so set_password fails while encoding, before any write call is
// made.
TEST_F(Operations, AnOversizedValueNeverReachesTheStore) {
  ASSERT_FALSE(set_password(store, entry, repeat("v", 1281)));
  EXPECT_EQ(store.calls, 0);
}

TEST_F(Operations, AStoredBlobThatIsNotUtf16IsAnError) {
  // Three bytes is an odd length, so decoding fails inside get_password even though the store's
  // read succeeded.
  store.stored = {0x41, 0x00, 0x42};
  auto got = get_password(store, entry);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Data is not UTF-8 encoded");
}

}  // namespace
