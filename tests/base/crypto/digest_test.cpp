#include "base/crypto/digest.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/system/file.h"
#include "base/text/encoding.h"
#include "base/text/string.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

std::string hex(const shared_buffer_t& b) { return to_hex(b).c_str(); }

std::string hash_of(uint32_t algorithm, const std::string& text) {
    hash_t hash(algorithm);
    hash.update(text.data(), uint32_t(text.size()));
    return hex(hash.finish());
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(hash_t, gives_the_published_digests) {
    struct case_t {
        uint32_t algorithm;
        uint32_t size;
        const char* empty;
        const char* abc;
    };
    const case_t cases[] = {
        {hash_sha256, 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {hash_sha1, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {hash_md5, 16, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.algorithm);
        hash_t hash(c.algorithm);
        EXPECT_EQ(hash.size(), c.size);
        EXPECT_EQ(hex(hash.finish()), c.empty);
        EXPECT_EQ(hash_of(c.algorithm, "abc"), c.abc);
    }
}

TEST(hash_t, pieces_reset_and_finish_start_over) {
    hash_t hash(hash_sha256);
    hash.update("x", 1);
    hash.reset();  // the "x" is forgotten
    hash.update("a", 1);
    hash.update("", 0);
    hash.update("bc", 2);
    const std::string abc = hash_of(hash_sha256, "abc");
    EXPECT_EQ(hex(hash.finish()), abc);
    // finish leaves a fresh digest behind, not a spent context
    hash.update("abc", 3);
    EXPECT_EQ(hex(hash.finish()), abc);
}

TEST(hash_t, unknown_algorithm_does_nothing) {
    hash_t hash(3);
    hash.update("abc", 3);
    hash.reset();
    EXPECT_EQ(hash.size(), 0u);
    const shared_buffer_t out = hash.finish();
    EXPECT_TRUE(out.has_storage());
    EXPECT_EQ(out.size(), 0u);
}

TEST(hash_t, files_digest_from_the_current_offset_over_several_chunks) {
    test::temp_dir_t dir;
    // Longer than two read chunks of the file digest.
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content.push_back(char(i * 31 + (i >> 9)));
    const std::string path = dir.file("data");
    test::write_file(path, content);

    EXPECT_EQ(hex(hash_path(string_t(path.c_str()), hash_sha1)), hash_of(hash_sha1, content));

    file_t file(string_t(path.c_str()), file_read, file_open_existing, 0, 0);
    ASSERT_TRUE(file.seek_to(3));
    EXPECT_EQ(hex(hash_file(file, hash_md5)), hash_of(hash_md5, content.substr(3)));

    file_t closed;
    EXPECT_FALSE(hash_file(closed, hash_md5).has_storage());
}

// A digest query never creates the file, and a missing file is not
// reported as the digest of no bytes.
TEST(hash_t, missing_files_give_no_storage_and_are_not_created) {
    test::temp_dir_t dir;
    const std::string missing = dir.file("missing");
    const std::string in_missing_folder = dir.file("no/such/file");
    for (const std::string& path : {missing, in_missing_folder}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(hash_path(string_t(path.c_str()), hash_sha256).has_storage());
        EXPECT_FALSE(exists(path));
    }
    test::write_file(dir.file("empty"), "");
    EXPECT_EQ(hex(hash_path(string_t(dir.file("empty").c_str()), hash_sha256)),
              hash_of(hash_sha256, ""));
}

}  // namespace
}  // namespace base
