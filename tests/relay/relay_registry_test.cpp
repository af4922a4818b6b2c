// The client registry: IDs bound to certificate fingerprints and aliases
// to their holders, kept in one file across restarts.
#include "relay/relay_registry.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/memory/shared_buffer.h"
#include "tests/support/temp_dir.h"

namespace relay {
namespace {

base::shared_buffer_t fingerprint(char fill) {
    const std::string bytes(20, fill);
    return base::shared_buffer_t::from_bytes(bytes.data(), 20);
}

TEST(registry_t, ids_and_aliases_survive_a_restart) {
    ::test::temp_dir_t dir;
    const std::string path = dir.file("registry");
    uint32_t a = 0, b = 0;
    {
        registry_t r(path);
        ASSERT_TRUE(r.load());
        a = r.identify(fingerprint('a'));
        b = r.identify(fingerprint('b'));
        EXPECT_EQ(a, registry_t::first_id);
        EXPECT_EQ(b, a + 1);
        EXPECT_EQ(r.identify(fingerprint('a')), a);
        EXPECT_EQ(r.set_alias(a, "Alice"), vexnet_success);
        EXPECT_EQ(r.set_alias(b, "alice"), vexnet_invalid_alias);
        EXPECT_EQ(r.identify(base::shared_buffer_t::from_bytes("short", 5)), 0u);
    }
    registry_t r(path);
    ASSERT_TRUE(r.load());
    EXPECT_EQ(r.identify(fingerprint('a')), a);
    EXPECT_EQ(r.identify(fingerprint('b')), b);
    EXPECT_EQ(r.identify(fingerprint('c')), b + 1);  // numbering goes on
    ASSERT_NE(r.find_alias("ALICE"), nullptr);
    EXPECT_EQ(r.find_alias("ALICE")->client_id, a);
    // A new alias frees the old one.
    EXPECT_EQ(r.set_alias(a, "al"), vexnet_success);
    EXPECT_EQ(r.find_alias("alice"), nullptr);
    EXPECT_EQ(r.set_alias(b, "alice"), vexnet_success);
}

TEST(registry_t, malformed_or_repeated_lines_are_skipped) {
    ::test::temp_dir_t dir;
    const std::string path = dir.file("registry");
    const std::string fa(40, 'a'), fb(40, 'b');
    std::ofstream(path) << "100000001 " << fa << " one\n"
                        << "100000001 " << fb << " dup_id\n"
                        << "100000002 " << fa << " dup_print\n"
                        << "100000003 " << fb << " ONE\n"  // alias taken
                        << "5 " << fb << "\n"              // below the first ID
                        << "100000004 nothex\n"
                        << "garbage\n"
                        << "100000009 " << fb << " two\n";
    registry_t r(path);
    ASSERT_TRUE(r.load());
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r.find_alias("two")->client_id, 100000009u);
    EXPECT_EQ(r.identify(fingerprint('z')), 100000010u);
}

TEST(registry_t, a_registry_that_cannot_be_saved_binds_nothing) {
    registry_t r("/nonexistent-folder/registry");
    ASSERT_TRUE(r.load());
    EXPECT_EQ(r.identify(fingerprint('a')), 0u);
    EXPECT_EQ(r.size(), 0u);
}

TEST(registry_t, alias_rules) {
    struct case_t {
        std::string alias;
        bool valid;
    } cases[] = {
        {"a", true},           {"user.name-1_x@host", true}, {"", false},
        {"with space", false}, {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
        {"tab\t", false},      {"semi;colon", false},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(registry_t::alias_valid(c.alias), c.valid) << c.alias;
}

}  // namespace
}  // namespace relay
