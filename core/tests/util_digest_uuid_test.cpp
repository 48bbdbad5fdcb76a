/*
 * Checks SHA-256 against known digests, both whole and fed in one-byte updates, and checks the
 * hex-form test. It also checks that generated UUIDs have the version 4 layout and do not repeat.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "util/sha256.h"
#include "util/uuid.h"

namespace tamsel {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // FIPS 180-4 two-block message, fed one byte at a time.
    std::string msg = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 h;
    for (char c : msg) h.update(&c, 1);
    EXPECT_EQ(h.finish_hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, HexForms) {
    std::string lower(64, 'a'), upper(64, 'A');
    EXPECT_TRUE(is_sha256_hex(lower, true));
    // With true only lowercase is accepted; with false either case passes, but there must be
    // exactly 64 hex digits.
    EXPECT_FALSE(is_sha256_hex(upper, true));
    EXPECT_TRUE(is_sha256_hex(upper, false));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a'), false));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a'), false));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g", false));
}

TEST(Uuid, VersionFourLowercaseAndDistinct) {
    // The third group starts with 4, the version, and the fourth with 8, 9, a or b, the variant.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string u = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace tamsel
