// The entries of copied files: what stat gives them, their name start and
// relative paths, their wire form in prot's file list and list copies.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/transfer_packets.h"
#include "session/clipboard/clip_entry.h"
#include "tests/support/temp_dir.h"

namespace clipboard {
namespace {

std::string text_of(const base::string_t& s) { return std::string(s.c_str(), s.length()); }

TEST(clip_entry_t, top_level_name_start) {
    struct case_t {
        const char* path;
        int32_t start;
    } cases[] = {
        {"/home/u/docs", 7}, {"docs", -1}, {"/home/u/docs/", 12},
        {"C:\\x\\y", 4},     {"/", 0},     {"", -1},
        {"a\\", 1},          {"/a", 0},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(top_level_name_start(base::string_t(c.path)), c.start) << c.path;
}

TEST(clip_entry_t, stat_sets_size_and_flags_or_keeps_them) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("f"), "12345");
    ::mkdir(dir.file("d").c_str(), 0755);
    ASSERT_EQ(::symlink(dir.file("d").c_str(), dir.file("link").c_str()), 0);
    // Relative paths are read from the folder; the test's own comes back.
    char* before = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ::test::write_file(dir.file(".dot"), "x");
    struct case_t {
        std::string path;
        uint64_t size;
        uint32_t flags;
    } cases[] = {
        {dir.file("f"), 5, 0},
        {dir.file("link"), 0, clip_flag_folder},  // links are followed
        {dir.file("missing"), 0, 0},              // kept as made, a line logged
        // Only a path text that begins with '.' is hidden, never a full one.
        {dir.file(".dot"), 1, 0},
        {".dot", 1, clip_flag_hidden},
        {".", 0, clip_flag_folder | clip_flag_hidden},
    };
    for (const case_t& c : cases) {
        clip_entry_t entry(base::string_t(c.path.c_str()));
        entry.stat();
        if (c.flags & clip_flag_folder) {
            EXPECT_TRUE(entry.is_dir()) << c.path;
        } else {
            EXPECT_EQ(entry.size(), c.size) << c.path;
        }
        EXPECT_EQ(entry.flags(), c.flags) << c.path;
        EXPECT_EQ(entry.name_start(), -1);
    }
    EXPECT_EQ(::chdir(before), 0);
    ::free(before);
}

TEST(clip_entry_t, relativize_cuts_at_the_name_start_with_slashes) {
    struct case_t {
        const char* path;
        int32_t start;
        const char* relative;
    } cases[] = {
        {"/home/u/docs", 7, "docs"}, {"/home/u/docs/sub/b.txt", 7, "docs/sub/b.txt"},
        {"C:\\x\\y", 2, "x/y"},      {"C:\\x\\y", -1, "C:/x/y"},
        {"/home/u/docs/", 12, ""},   {"short", 40, ""},
    };
    for (const case_t& c : cases) {
        clip_entry_t entry{base::string_t(c.path)};
        entry.set_name_start(c.start);
        entry.relativize();
        EXPECT_EQ(text_of(entry.path()), c.relative) << c.path << " " << c.start;
    }
}

// An entry list through prot's kind-3 file list and back: base records,
// then the extras, which a list without them leaves 0.
TEST(clip_entry_t, travels_in_the_file_list_with_or_without_extras) {
    for (const bool with_extras : {true, false}) {
        SCOPED_TRACE(with_extras);
        prot::sess_clip_file_list_pkt_t list(prot::sess_clip_file_list_pkt_t::kind_full, 9);
        prot::clip_file_entry_t wire;
        wire.name = base::string_t("docs/a b.txt");
        wire.size = 1ull << 40;
        wire.attributes = 0x80000012;  // unknown bits pass unchanged
        wire.times = {1, 2, 3};
        const clip_entry_t sent = clip_entry_t::from_wire(wire);
        list.entries.push_back(sent.to_wire());
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        list.serialise(writer);
        // An older peer's list ends after the base records.
        const uint32_t length = uint32_t(bytes.readable()) - (with_extras ? 0 : 3 * 8);
        base::prot::data_reader_be_t reader(bytes.read_pointer(), length);
        prot::sess_clip_file_list_pkt_t read;
        read.deserialise(reader);
        ASSERT_FALSE(reader.failed());
        ASSERT_EQ(read.entries.size(), 1u);
        const clip_entry_t got = clip_entry_t::from_wire(read.entries[0]);
        EXPECT_EQ(text_of(got.path()), "docs/a b.txt");
        EXPECT_EQ(got.size(), 1ull << 40);
        EXPECT_EQ(got.flags(), 0x80000012u);
        EXPECT_TRUE(got.is_dir());
        EXPECT_EQ(got.name_start(), -1);
        EXPECT_EQ(got.extra(),
                  with_extras ? (std::array<uint64_t, 3>{1, 2, 3}) : (std::array<uint64_t, 3>{}));
    }
}

TEST(clip_entry_list_t, copies_append_in_order_and_never_into_themselves) {
    base::ref_ptr_t<clip_entry_list_t> a(new clip_entry_list_t);
    base::ref_ptr_t<clip_entry_list_t> b(new clip_entry_list_t);
    a->entries = {clip_entry_t(base::string_t("x")), clip_entry_t(base::string_t("y"))};
    b->entries = {clip_entry_t(base::string_t("w"))};
    clip_entry_list_copy(*b, *a);
    ASSERT_EQ(b->count(), 3u);
    EXPECT_EQ(text_of(b->entries[1].path()), "x");
    EXPECT_EQ(text_of(b->entries[2].path()), "y");
    EXPECT_THROW(clip_entry_list_copy(*a, *a), base::invalid_argument_exception_t);
    EXPECT_EQ(a->count(), 2u);
}

}  // namespace
}  // namespace clipboard
