// A pasted file being received: chunks written in order and acknowledged,
// the file named only when whole, and what a hostile peer sends (paths out
// of the paste folder, bytes past the announced size, chunks far ahead)
// failing that file without a trace.
#include "session/clipboard/clip_file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/io_code.h"
#include "prot/transfer_packets.h"
#include "tests/support/temp_dir.h"

namespace clipboard {
namespace {

using test::tree_of;

using state_t = clip_file_writer_t::state_t;

clip_entry_t entry_of(const std::string& path, uint64_t size) {
    prot::clip_file_entry_t wire;
    wire.name = base::string_t::from_bytes(path.data(), uint32_t(path.size()));
    wire.size = size;
    return clip_entry_t::from_wire(wire);
}

base::shared_buffer_t bytes_of(const std::string& text) {
    return base::shared_buffer_t::from_bytes(text.data(), uint32_t(text.size()));
}

struct owner_t final : clip_writer_owner_t {
    void send_ack(uint32_t key, uint32_t index) override { acks.emplace_back(key, index); }
    void on_file_closed(uint32_t key, uint64_t count) override { closed.emplace_back(key, count); }
    std::vector<std::pair<uint32_t, uint32_t>> acks;
    std::vector<std::pair<uint32_t, uint64_t>> closed;
};

struct paste_folder_t {
    paste_folder_t() { EXPECT_EQ(folder.open(base::string_t(dir.path().c_str())), 0); }
    ::test::temp_dir_t dir;
    file_transfer::destination_folder_t folder;
};

TEST(clip_file_writer_t, chunks_out_of_order_are_written_in_order_and_acknowledged) {
    paste_folder_t p;
    owner_t owner;
    {
        clip_file_writer_t writer(p.folder, entry_of("f", 9));
        ASSERT_EQ(writer.open(), 0);
        writer.set_owner(&owner, 7);
        EXPECT_EQ(writer.on_chunk(1, bytes_of("bbb")), state_t::receiving);
        EXPECT_TRUE(owner.acks.empty());
        // Not named before it is whole.
        EXPECT_EQ(tree_of(p.dir.path()).count("f"), 0u);
        EXPECT_EQ(writer.on_chunk(0, bytes_of("aaa")), state_t::receiving);
        EXPECT_EQ(owner.acks, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0}, {7, 1}}));
        EXPECT_EQ(writer.on_chunk(2, bytes_of("ccc")), state_t::complete);
        EXPECT_EQ(owner.acks.back(), (std::pair<uint32_t, uint32_t>{7, 2}));
    }
    EXPECT_EQ(owner.closed, (std::vector<std::pair<uint32_t, uint64_t>>{{7, 0}}));
    EXPECT_EQ(::test::read_file(p.dir.file("f")), "aaabbbccc");
    EXPECT_EQ(tree_of(p.dir.path()), std::set<std::string>{"f"});
    struct stat st;
    ASSERT_EQ(::stat(p.dir.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(clip_file_writer_t, an_empty_file_completes_on_its_empty_chunk) {
    paste_folder_t p;
    clip_file_writer_t writer(p.folder, entry_of("empty", 0));
    ASSERT_EQ(writer.open(), 0);
    EXPECT_EQ(writer.on_chunk(0, base::shared_buffer_t()), state_t::complete);
    EXPECT_EQ(::test::read_file(p.dir.file("empty")), "");
}

TEST(clip_file_writer_t, paths_that_would_leave_the_paste_folder_are_refused) {
    ::test::temp_dir_t outside;
    const std::string with_nul("a\0b", 3);
    struct case_t {
        std::string path;
        int32_t code;
    } cases[] = {
        {"../x", base::io_invalid_path},      {"/etc/x", base::io_invalid_path},
        {"a/../../x", base::io_invalid_path}, {with_nul, base::io_invalid_path},
        {"", base::io_invalid_path},          {"a//b", base::io_invalid_path},
    };
    for (const case_t& c : cases) {
        paste_folder_t p;
        clip_file_writer_t writer(p.folder, entry_of(c.path, 1));
        EXPECT_EQ(writer.open(), c.code) << c.path;
        EXPECT_EQ(writer.on_chunk(0, bytes_of("x")), state_t::failed) << c.path;
        EXPECT_TRUE(tree_of(p.dir.path()).empty()) << c.path;
    }
    // A link inside the folder to a folder outside it is not followed.
    paste_folder_t p;
    ASSERT_EQ(::mkdir(p.dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), p.dir.file("sub/link").c_str()), 0);
    clip_file_writer_t writer(p.folder, entry_of("sub/link/x", 1));
    EXPECT_NE(writer.open(), 0);
    EXPECT_EQ(writer.on_chunk(0, bytes_of("x")), state_t::failed);
    EXPECT_TRUE(tree_of(outside.path()).empty());
}

TEST(clip_file_writer_t, a_second_entry_of_one_path_fails_and_the_first_stays) {
    paste_folder_t p;
    clip_file_writer_t first(p.folder, entry_of("same", 2));
    ASSERT_EQ(first.open(), 0);
    EXPECT_EQ(first.on_chunk(0, bytes_of("11")), state_t::complete);
    clip_file_writer_t second(p.folder, entry_of("same", 2));
    EXPECT_EQ(second.open(), base::io_already_exists);
    EXPECT_EQ(second.on_chunk(0, bytes_of("22")), state_t::failed);
    EXPECT_EQ(::test::read_file(p.dir.file("same")), "11");

    // Taken while the second one was under way: kept too.
    clip_file_writer_t late(p.folder, entry_of("late", 2));
    ASSERT_EQ(late.open(), 0);
    ::test::write_file(p.dir.file("late"), "mine");
    EXPECT_EQ(late.on_chunk(0, bytes_of("22")), state_t::failed);
    EXPECT_EQ(::test::read_file(p.dir.file("late")), "mine");
    EXPECT_EQ(tree_of(p.dir.path()), (std::set<std::string>{"same", "late"}));
}

TEST(clip_file_writer_t, hostile_chunks_fail_the_file_without_a_trace) {
    struct case_t {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> chunks;  // index, bytes
        uint32_t acks;
    } cases[] = {
        {"one chunk of 1 MiB for 10 bytes", {{0, 1u << 20}}, 0},
        {"a chunk crossing the announced size", {{0, 6}, {1, 6}}, 1},
        {"chunk 5,000,000 before chunk 0", {{5000000, 4}}, 0},
        {"a chunk 10 ahead", {{10, 1}}, 0},
    };
    for (const case_t& c : cases) {
        paste_folder_t p;
        owner_t owner;
        clip_file_writer_t writer(p.folder, entry_of("f", 10));
        ASSERT_EQ(writer.open(), 0);
        writer.set_owner(&owner, 1);
        state_t state = state_t::receiving;
        for (const auto& [index, size] : c.chunks)
            state = writer.on_chunk(index, bytes_of(std::string(size, 'x')));
        EXPECT_EQ(state, state_t::failed) << c.name;
        EXPECT_EQ(owner.acks.size(), c.acks) << c.name;
        EXPECT_TRUE(tree_of(p.dir.path()).empty()) << c.name;
        // Nothing more is taken.
        EXPECT_EQ(writer.on_chunk(0, bytes_of("x")), state_t::failed) << c.name;
    }
    // Chunk 9 ahead is still inside the window.
    paste_folder_t p;
    clip_file_writer_t writer(p.folder, entry_of("f", 10));
    ASSERT_EQ(writer.open(), 0);
    EXPECT_EQ(writer.on_chunk(9, bytes_of("x")), state_t::receiving);
}

TEST(clip_file_writer_t, a_file_the_peer_cannot_read_or_that_is_left_goes) {
    paste_folder_t p;
    {
        clip_file_writer_t failed(p.folder, entry_of("failed", 10));
        ASSERT_EQ(failed.open(), 0);
        EXPECT_EQ(failed.on_chunk(0, bytes_of("abc")), state_t::receiving);
        failed.on_error();
        EXPECT_EQ(failed.state(), state_t::failed);
        EXPECT_TRUE(tree_of(p.dir.path()).empty());

        clip_file_writer_t left(p.folder, entry_of("left", 10));
        ASSERT_EQ(left.open(), 0);
        EXPECT_EQ(left.on_chunk(0, bytes_of("abc")), state_t::receiving);
    }
    EXPECT_TRUE(tree_of(p.dir.path()).empty());
}

}  // namespace
}  // namespace clipboard
