// Reading recordings back: what open() answers for damaged and hostile
// files, records of the viewing side skipped, the end of the file, and
// sizes from the file that are never allocated as given.
#include "session/recording/recording_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/session/recording/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace recording {
namespace {

using namespace test_files;

struct reader_fixture_t : testing::Test {
    test::temp_dir_t dir;
    std::string write(const bytes_t& bytes) {
        const std::string path = dir.file("r" + std::to_string(files++) + ".quenlix");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    int files = 0;
};
using recording_reader_test = reader_fixture_t;

bytes_t magic_and(const bytes_t& more) {
    bytes_t out(recording_magic, recording_magic + 8);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

TEST_F(recording_reader_test, open_tells_what_is_wrong_with_a_file) {
    bytes_t huge_header(recording_magic, recording_magic + 8);
    put_u32(huge_header, 1u << 31);
    bytes_t long_header = file_head(header_body(1, 0));
    long_header[11] += 1;  // one byte more than the file holds
    bytes_t over_limit(recording_magic, recording_magic + 8);
    put_u32(over_limit, 64 * 1024 + 1);
    over_limit.resize(over_limit.size() + 64 * 1024 + 1, 0);
    bytes_t cut_body = header_body(1, 0);
    cut_body.pop_back();
    bytes_t alias_too_long = header_body(1, 0);
    alias_too_long[38] = 0x7f;  // the remote alias length's high byte
    struct row_t {
        const char* name;
        bytes_t bytes;
        uint8_t result;
    };
    const row_t rows[] = {
        {"a recording", file_head(header_body(1, 0)), 0},
        {"version 2, flags 1", file_head(header_body(2, 1)), 0},
        {"version 1 with flags set", file_head(header_body(1, 5)), 0},
        {"empty file", {}, 2},
        {"magic cut off", bytes_t(recording_magic, recording_magic + 5), 2},
        {"other magic", file_head(bytes_t(80, 0)), 3},
        {"header length cut off", magic_and({0, 0}), 2},
        {"header length 2^31", huge_header, 2},
        {"header longer than the file", long_header, 2},
        {"header beyond the limit", over_limit, 2},
        {"header body cut off", file_head(cut_body), 2},
        {"a text longer than the header", file_head(alias_too_long), 2},
        {"version 0", file_head(header_body(0, 0)), 3},
        {"version 3", file_head(header_body(3, 0)), 3},
        {"version 2, flags 2", file_head(header_body(2, 2)), 3},
    };
    for (row_t row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "other magic")
            row.bytes[0] = 'Q';
        recording_reader_t reader;
        EXPECT_EQ(reader.open_path(write(row.bytes)), row.result);
        if (row.result == 0) {
            EXPECT_EQ(reader.duration(), 1234u);
            EXPECT_STREQ(reader.header().remote_alias.c_str(), "peer");
            EXPECT_LE(reader.header().flags, 1u);
        }
    }
    recording_reader_t reader;
    EXPECT_EQ(reader.open_path(dir.file("missing.quenlix")), 1);
    EXPECT_EQ(reader.open(-1), 1);
}

TEST_F(recording_reader_test, plays_records_of_the_controlled_side_to_the_end_and_again) {
    bytes_t file = file_head(header_body(1, 0));
    add_record(file, 0, 0, {0x0b, 1});
    add_record(file, 1, 5, {0x14, 9, 9});  // from the viewer: never played
    add_record(file, 0, 300, {0x0b, 2, 3});
    add_record(file, 0, 300, {});
    add_record(file, 1, 400, bytes_t(70000, 1));
    add_record(file, 0, 100000, bytes_t(300000, 7));  // beyond the read-ahead
    recording_reader_t reader;
    ASSERT_EQ(reader.open_path(write(file)), 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<std::pair<uint64_t, bytes_t>> got;
        base::shared_buffer_t data;
        uint64_t time = 0;
        int32_t code = -1;
        recording_reader_t::next_t r;
        while ((r = reader.next(data, time, code)) == recording_reader_t::record)
            got.emplace_back(time, bytes_t(data.data(), data.data() + data.size()));
        EXPECT_EQ(r, recording_reader_t::end_of_file);
        EXPECT_EQ(code, 0);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], (std::pair<uint64_t, bytes_t>{0, {0x0b, 1}}));
        EXPECT_EQ(got[1], (std::pair<uint64_t, bytes_t>{300, {0x0b, 2, 3}}));
        EXPECT_EQ(got[2], (std::pair<uint64_t, bytes_t>{300, {}}));
        EXPECT_EQ(got[3], (std::pair<uint64_t, bytes_t>{100000, bytes_t(300000, 7)}));
        // The end stays the end until rewound.
        EXPECT_EQ(reader.next(data, time, code), recording_reader_t::end_of_file);
        reader.rewind();
    }
}

TEST_F(recording_reader_test, hostile_records_end_playback_without_allocating_their_sizes) {
    const bytes_t head = file_head(header_body(1, 0));
    auto with = [&](const bytes_t& tail) {
        bytes_t f = head;
        add_record(f, 0, 0, {0x0b, 1});  // one good record first
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    };
    // uint16 length, flags, varint time, varint data length.
    bytes_t length_max = {0x00, 0x07, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f};
    bytes_t header_1025 = {0x04, 0x01};
    header_1025.resize(2 + 1025, 0);
    bytes_t truncated_data;
    add_record(truncated_data, 0, 10, {1, 2, 3, 4, 5});
    truncated_data.pop_back();
    bytes_t truncated_header;
    add_record(truncated_header, 0, 1000, {1});
    truncated_header.resize(4);
    struct row_t {
        const char* name;
        bytes_t tail;
        recording_reader_t::next_t second;
        int32_t code;
    };
    const row_t rows[] = {
        {"data length 2^32-1", length_max, recording_reader_t::failed, 14},
        {"record header of 1025 bytes", header_1025, recording_reader_t::failed, 14},
        {"last record's data cut off", truncated_data, recording_reader_t::failed, 14},
        {"last record's header cut off", truncated_header, recording_reader_t::end_of_file, 0},
        {"varint running past its header",
         {0x00, 0x02, 0x00, 0x80},
         recording_reader_t::failed,
         14},
        {"record header of 0 bytes", {0x00, 0x00}, recording_reader_t::failed, 14},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        recording_reader_t reader;
        ASSERT_EQ(reader.open_path(write(with(row.tail))), 0);
        base::shared_buffer_t data;
        uint64_t time = 0;
        int32_t code = -1;
        ASSERT_EQ(reader.next(data, time, code), recording_reader_t::record);
        EXPECT_EQ(reader.next(data, time, code), row.second);
        EXPECT_EQ(code, row.code);
    }
}

TEST_F(recording_reader_test, a_hundred_thousand_markers_read_through_in_order) {
    bytes_t file = file_head(header_body(1, 0));
    std::mt19937 random(7);
    for (int i = 0; i < 100000; ++i)
        add_record(file, 0, uint64_t(i),
                   {0x43, uint8_t(random() % 3), uint8_t(random()), 0, 0, 0, 0, 0, 0, 0, 1});
    recording_reader_t reader;
    ASSERT_EQ(reader.open_path(write(file)), 0);
    base::shared_buffer_t data;
    uint64_t time = 0;
    int32_t code = 0;
    uint64_t count = 0;
    while (reader.next(data, time, code) == recording_reader_t::record) {
        ASSERT_EQ(time, count);
        ++count;
    }
    EXPECT_EQ(count, 100000u);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace recording
