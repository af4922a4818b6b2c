// The session recorder against synthetic packet streams and a manual
// clock: what reaches the file, with which time stamps and kinds, when
// the file is created, how the header ends, and how it fails.
#include "session/recording/session_recorder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/xxh32.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace recording {
namespace {

using bytes_t = std::vector<uint8_t>;

struct listener_t : i_recording_listener_t {
    void on_recording_state(bool active) override { states.push_back(active); }
    std::vector<bool> states;
};

bytes_t frame(uint8_t tag) { return {0x0b, tag, 1, 2, 3}; }  // a picture batch
bytes_t format(uint8_t number) { return {0x0a, number, 0, 0, 0, 8, 0, 0, 0, 6, 0}; }
// A state notice (not sequenced); kind 2 would carry two more values.
bytes_t notice(uint8_t kind) { return {0x14, uint8_t(kind + 10), 1}; }
bytes_t sound(uint8_t number) { return {0x12, number, 0, 0, 0, 2, 0xaa, 0xbb}; }
bytes_t marker(uint8_t stream, uint8_t number, uint8_t flags) {
    return {0x43, stream, number, 0, 0, 0, 0, 0, 0, 0, flags};
}

struct record_t {
    uint32_t kind;
    uint64_t time;
    bytes_t data;
    bool operator==(const record_t&) const = default;
};
void PrintTo(const record_t& r, std::ostream* os) {
    *os << "{kind " << r.kind << ", " << r.time << " ms, " << testing::PrintToString(r.data) << "}";
}

struct file_t {
    bytes_t raw;
    uint32_t body_length = 0;
    recording_header_t header;
    int32_t parsed = -1;
    bool header_ok = false;
    std::vector<record_t> records;
    bool records_ok = true;
};

file_t read_file(const std::string& path) {
    file_t f;
    std::ifstream in(path, std::ios::binary);
    f.raw.assign(std::istreambuf_iterator<char>(in), {});
    if (f.raw.size() < 12 || std::memcmp(f.raw.data(), recording_magic, 8) != 0)
        return f;
    f.body_length = uint32_t(f.raw[8]) << 24 | f.raw[9] << 16 | f.raw[10] << 8 | f.raw[11];
    if (12 + uint64_t(f.body_length) > f.raw.size())
        return f;
    f.parsed = f.header.parse(f.raw.data() + 12, f.body_length);
    f.header_ok = f.parsed == recording_header_t::parsed;
    size_t at = 12 + f.body_length;
    while (at < f.raw.size()) {
        record_view_t v;
        if (parse_record_header(f.raw.data() + at, uint32_t(f.raw.size() - at), v) != 0 ||
            at + v.data_offset + v.data_length > f.raw.size()) {
            f.records_ok = false;
            break;
        }
        const uint8_t* d = f.raw.data() + at + v.data_offset;
        f.records.push_back({v.kind, v.time_ms, bytes_t(d, d + v.data_length)});
        at += v.data_offset + v.data_length;
    }
    return f;
}

struct recorder_fixture_t : testing::Test {
    test::temp_dir_t dir;
    test::manual_clock_t clock;
    listener_t listener;
    recording_names_t names() const {
        recording_names_t n;
        n.folder = dir.path();
        n.pattern = "session_%i.quenlix";
        n.remote_alias = base::string_t("peer");
        n.remote_id = 123456789;
        n.local_alias = base::string_t("");
        n.local_id = 987654321;
        return n;
    }
    std::string file(int i) const { return dir.file("session_" + std::to_string(i) + ".quenlix"); }
    static void feed(session_recorder_t& r, const bytes_t& b, uint32_t kind = 0) {
        r.feed(b.data(), uint32_t(b.size()), kind);
    }
};

using session_recorder_test = recorder_fixture_t;

TEST_F(session_recorder_test, outgoing_auto_start_keeps_records_until_permitted) {
    session_recorder_t r(true, false, names(), listener, &clock);
    EXPECT_EQ(r.state(), session_recorder_t::waiting);
    feed(r, notice(1));
    clock.advance_ms(50);
    feed(r, notice(2), 1);
    clock.advance_ms(50);
    feed(r, frame(1));
    EXPECT_EQ(r.state(), session_recorder_t::buffering);
    clock.advance_ms(40);
    feed(r, frame(2));
    EXPECT_FALSE(std::ifstream(file(0)).good());  // nothing on disk yet
    clock.advance_ms(10);
    r.on_permission(true);
    EXPECT_EQ(r.state(), session_recorder_t::recording);
    EXPECT_EQ(r.path(), file(0));
    clock.advance_ms(250);
    feed(r, frame(3), 0);
    feed(r, notice(3), 1);
    r.finish();
    EXPECT_TRUE(r.is_off());
    EXPECT_EQ(listener.states, (std::vector<bool>{false, true, false}));

    const file_t f = read_file(file(0));
    ASSERT_TRUE(f.header_ok);
    ASSERT_TRUE(f.records_ok);
    EXPECT_EQ(f.records, (std::vector<record_t>{{0, 0, notice(1)},
                                                {1, 0, notice(2)},
                                                {0, 0, frame(1)},
                                                {0, 40, frame(2)},
                                                {0, 300, frame(3)},
                                                {1, 300, notice(3)}}));
    EXPECT_EQ(f.header.version, 1);
    EXPECT_EQ(f.header.duration, 300u);
    EXPECT_EQ(f.header.file_length, f.raw.size());
    EXPECT_EQ(f.header.records[0], 4u);
    EXPECT_EQ(f.header.records[1], 2u);
    EXPECT_STREQ(f.header.remote_alias.c_str(), "peer");
    EXPECT_EQ(f.header.remote_id, 123456789u);
    EXPECT_EQ(f.header.local_id, 987654321u);
    struct stat st;
    ASSERT_EQ(::stat(file(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(session_recorder_test, a_record_at_300_ms_has_its_exact_bytes) {
    session_recorder_t r(true, true, names(), listener, &clock);
    EXPECT_EQ(r.state(), session_recorder_t::armed);
    feed(r, frame(0));  // opens the file at 0 ms
    clock.advance_ms(300);
    const bytes_t five = {0x0b, 9, 8, 7, 6};
    feed(r, five);
    r.finish();
    const file_t f = read_file(file(0));
    ASSERT_TRUE(f.header_ok);
    const bytes_t tail(f.raw.end() - 11, f.raw.end());
    EXPECT_EQ(tail, (bytes_t{0x00, 0x04, 0x00, 0xac, 0x02, 0x05, 0x0b, 9, 8, 7, 6}));
}

TEST_F(session_recorder_test, the_thirteenth_record_without_permission_ends_it) {
    session_recorder_t r(true, false, names(), listener, &clock);
    for (int i = 0; i < 4; ++i)
        feed(r, notice(uint8_t(i)));  // kept while waiting: they count too
    feed(r, frame(0));
    for (int i = 0; i < 7; ++i)
        feed(r, frame(uint8_t(i)));
    EXPECT_EQ(r.buffered(), 12u);
    EXPECT_EQ(r.state(), session_recorder_t::buffering);
    feed(r, frame(9));
    EXPECT_TRUE(r.is_off());
    EXPECT_EQ(r.buffered(), 0u);
    r.on_permission(true);  // too late: stays off, no file
    EXPECT_TRUE(r.is_off());
    EXPECT_FALSE(std::ifstream(file(0)).good());
}

TEST_F(session_recorder_test, flags_make_version_two_and_the_header_keeps_its_length) {
    struct row_t {
        uint64_t flags;
        uint16_t version;
    };
    for (const row_t row : {row_t{0, 1}, row_t{1, 2}, row_t{6, 2}}) {
        SCOPED_TRACE(row.flags);
        test::temp_dir_t own;
        recording_names_t n = names();
        n.folder = own.path();
        session_recorder_t r(true, true, n, listener, &clock);
        feed(r, frame(0));
        // Names changed while recording go to the next file only.
        recording_names_t other = n;
        other.remote_alias = base::string_t("a much longer alias than before");
        r.set_names(other);
        r.add_flags(row.flags);
        feed(r, frame(1));
        r.finish();
        const file_t f = read_file(own.file("session_0.quenlix"));
        EXPECT_EQ(f.raw[12] << 8 | f.raw[13], row.version);
        // Readers take flags 0 and 1 only.
        EXPECT_EQ(f.parsed,
                  row.flags <= 1 ? recording_header_t::parsed : recording_header_t::unsupported);
        EXPECT_EQ(f.header.flags, row.flags);
        EXPECT_EQ(f.records.size(), 2u);
        EXPECT_TRUE(f.records_ok);
        EXPECT_STREQ(f.header.remote_alias.c_str(), "peer");
        // The digest is over the provisional body: version 1, zero totals.
        recording_header_t provisional = f.header;
        provisional.version = 1;
        provisional.duration = provisional.file_length = 0;
        provisional.records[0] = provisional.records[1] = 0;
        provisional.digest = 0;
        provisional.flags = 0;
        const bytes_t body = provisional.body();
        EXPECT_EQ(body.size(), f.body_length);
        EXPECT_EQ(f.header.digest, base::xxh32(body.data(), body.size(), 19));
    }
}

TEST_F(session_recorder_test, only_the_filters_types_reach_the_file_and_markers_are_replaced) {
    session_recorder_t r(true, true, names(), listener, &clock);
    feed(r, frame(0));
    const bytes_t unrecorded[] = {{0x07, 2, 0, 0, 0, 1}, {0x99, 1}, {0x0f, 3}, {}};
    for (const bytes_t& b : unrecorded)
        feed(r, b);
    feed(r, marker(0, 4, 1));  // before any format: as it came
    feed(r, format(0));
    feed(r, marker(0, 9, 1));  // now the format, renumbered
    feed(r, marker(2, 7, 1));  // an empty sound frame of that number
    feed(r, marker(5, 7, 1));  // no stream of ours: dropped by both filters
    feed(r, sound(3), 0);
    feed(r, sound(4), 1);
    r.finish();
    const file_t f = read_file(file(0));
    EXPECT_EQ(f.records, (std::vector<record_t>{{0, 0, frame(0)},
                                                {0, 0, marker(0, 4, 1)},
                                                {0, 0, format(0)},
                                                {0, 0, format(9)},
                                                {0, 0, {0x12, 7, 0, 0, 0, 0}},
                                                {0, 0, sound(3)},
                                                {1, 0, sound(4)}}));
}

TEST_F(session_recorder_test, a_manual_start_renumbers_streams_from_their_reset) {
    session_recorder_t r(false, true, names(), listener, &clock);
    EXPECT_TRUE(r.is_off());
    struct row_t {
        const char* text;
        bool starts;
    };
    const row_t rows[] = {{nullptr, false}, {"", false},    {"false", false},
                          {"f", false},     {"0", false},   {"2", false},
                          {"#2", false},    {"yes", false}, {"#1", true}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(absent)");
        r.start_manual(row.text);
        EXPECT_EQ(r.state() == session_recorder_t::armed, row.starts);
    }
    feed(r, sound(200));  // before the reset of stream 2: held, then dropped
    feed(r, marker(2, 200, 1));
    feed(r, sound(201));
    feed(r, frame(0));  // stream 0 has not been reset: dropped
    feed(r, marker(0, 50, 1));
    feed(r, frame(1));
    feed(r, sound(202));
    r.rebase_streams();
    feed(r, sound(0));  // the sender restarted its numbering
    r.finish();
    const file_t f = read_file(file(0));
    EXPECT_EQ(f.records,
              (std::vector<record_t>{
                  {0, 0, sound(0)}, {0, 0, frame(1)}, {0, 0, sound(1)}, {0, 0, sound(2)}}));
    for (const char* text : {"true", "t", "1"}) {
        session_recorder_t again(false, true, names(), listener, &clock);
        again.start_manual(text);
        EXPECT_EQ(again.state(), session_recorder_t::armed) << text;
    }
}

TEST_F(session_recorder_test, names_in_use_links_and_races_take_the_next_name) {
    ASSERT_TRUE(std::ofstream(file(0)).good());
    ASSERT_EQ(::symlink("/etc/passwd", file(1).c_str()), 0);
    session_recorder_t r(true, true, names(), listener, &clock);
    // Someone creates session_2 between the test for it and its creation.
    int calls = 0;
    r.set_opener([&](const std::string& path) {
        if (calls++ == 0) {
            EXPECT_EQ(path, file(2));
            return -EEXIST;
        }
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    feed(r, frame(0));
    EXPECT_EQ(r.path(), file(3));
    r.finish();
    EXPECT_EQ(read_file(file(3)).records.size(), 1u);
}

TEST_F(session_recorder_test, a_file_that_cannot_be_created_turns_it_off) {
    session_recorder_t r(true, true, names(), listener, &clock);
    r.set_opener([](const std::string&) { return -EACCES; });
    feed(r, notice(1));
    feed(r, frame(0));
    EXPECT_TRUE(r.is_off());
    EXPECT_EQ(r.buffered(), 0u);
    EXPECT_EQ(listener.states.back(), false);
    feed(r, frame(1));  // nothing more happens
    EXPECT_TRUE(r.is_off());
}

TEST_F(session_recorder_test, sound_without_pictures_is_kept_only_up_to_a_bound) {
    session_recorder_t r(true, true, names(), listener, &clock);
    bytes_t big = {0x12, 0, 0, 0x01, 0, 0};  // 64 KiB of sound data
    big.resize(6 + 65536, 0x5a);
    for (int i = 0; i < 255 && !r.is_off(); ++i) {
        big[1] = uint8_t(i);
        feed(r, big);
    }
    EXPECT_FALSE(r.is_off());
    EXPECT_EQ(r.buffered(), 255u);
    for (int i = 0; i < 20 && !r.is_off(); ++i) {
        big[1] = uint8_t(i);
        feed(r, big);
    }
    EXPECT_TRUE(r.is_off());
    EXPECT_EQ(r.buffered(), 0u);
}

// Runs in a child: files of this process may not grow beyond 300 bytes.
void record_until_the_disk_refuses(const recording_names_t& n) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{300, 300};
    setrlimit(RLIMIT_FSIZE, &limit);
    listener_t l;
    test::manual_clock_t c;
    session_recorder_t r(true, true, n, l, &c);
    for (int i = 0; i < 100 && !r.is_off(); ++i) {
        c.advance_ms(20);
        const bytes_t b = frame(uint8_t(i));
        r.feed(b.data(), uint32_t(b.size()), 0);
    }
    std::_Exit(r.is_off() ? 0 : 1);
}

TEST_F(session_recorder_test, a_write_error_leaves_a_file_with_what_was_written) {
    const std::string path = file(0);
    const recording_names_t n = names();
    // The size limit applies to the whole process: a child of its own,
    // writing into this test's folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        record_until_the_disk_refuses(n);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const file_t f = read_file(path);
    ASSERT_TRUE(f.header_ok) << f.raw.size() << " bytes: " << testing::PrintToString(f.raw);
    EXPECT_TRUE(f.records_ok);
    EXPECT_GT(f.records.size(), 5u);
    EXPECT_EQ(f.header.records[0], f.records.size());
    EXPECT_EQ(f.header.file_length, f.raw.size());
    EXPECT_LE(f.raw.size(), 300u);
    EXPECT_EQ(f.header.duration, f.records.back().time);
}

}  // namespace
}  // namespace recording
