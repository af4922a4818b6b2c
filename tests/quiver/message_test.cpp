#include "quiver/message.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "quiver/except.h"
#include "quiver/records.h"
#include "tests/quiver/quiver_fixture.h"

namespace quiver {
namespace {

using bytes_t = std::vector<uint8_t>;
using test::make_reader;
using test::write_bytes;

rpc_address_t address(uint32_t thread, uint32_t process, uint32_t fiber, uint64_t client) {
    rpc_address_t a;
    a.thread_id = thread;
    a.process_id = process;
    a.fiber = fiber;
    a.client_id = client;
    return a;
}

// The one-step address forms of the engine's own writer and reader.
void write_address(i_message_writer_t& w, const rpc_address_t& a) {
    if (auto* host = dynamic_cast<host_message_writer_t*>(&w))
        host->write_address(a);
    else
        dynamic_cast<network_message_writer_t&>(w).write_address(a);
}

void read_address(i_message_reader_t& r, rpc_address_t& a) {
    if (auto* host = dynamic_cast<host_message_reader_t*>(&r))
        host->read_address(a);
    else
        dynamic_cast<network_message_reader_t&>(r).read_address(a);
}

// One value: how it is written, its bytes in host and network order, and
// a check that reads it back with a single reader step.
struct row_t {
    const char* name;
    std::function<void(i_message_writer_t&)> write;
    bytes_t host;
    bytes_t network;
    std::function<void(i_message_reader_t&)> read;
};

std::vector<row_t> rows() {
    const iid_t id{0x0102030405060708ull, 0x1112131415161718ull};
    const rpc_address_t a = address(7, 12, 2, 5);
    // N = 4, L = 24, then thread, process, fiber and client.
    const bytes_t address_host = [] {
        bytes_t b{4, 0, 0, 0, 24, 0, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0, 2, 0, 0, 0};
        b.insert(b.end(), {5, 0, 0, 0, 0, 0, 0, 0});
        return b;
    }();
    const bytes_t address_network = [] {
        bytes_t b{0, 0, 0, 4, 0, 0, 0, 24, 0, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0, 2};
        b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 5});
        return b;
    }();
    rpc_stub_address_t stub;
    stub.owner = a;
    stub.iid = id;
    stub.object = 9;
    stub.offset = -4;
    rpc_ref_t ref;
    ref.iid = id;
    ref.object = 3;
    ref.holder = a;
    return {
        {"u32 1",
         [](auto& w) { w.write_u32(1); },
         {1, 0, 0, 0},
         {0, 0, 0, 1},
         [](auto& r) { EXPECT_EQ(r.read_u32(), 1u); }},
        {"u32 bytes 1 2 3 4",
         [](auto& w) { w.write_u32(0x01020304); },
         {4, 3, 2, 1},
         {1, 2, 3, 4},
         [](auto& r) { EXPECT_EQ(r.read_u32(), 0x01020304u); }},
        {"u16",
         [](auto& w) { w.write_u16(0x0102); },
         {2, 1},
         {1, 2},
         [](auto& r) { EXPECT_EQ(r.read_u16(), 0x0102); }},
        {"u64",
         [](auto& w) { w.write_u64(0x0102030405060708ull); },
         {8, 7, 6, 5, 4, 3, 2, 1},
         {1, 2, 3, 4, 5, 6, 7, 8},
         [](auto& r) { EXPECT_EQ(r.read_u64(), 0x0102030405060708ull); }},
        {"bool true",
         [](auto& w) { w.write_bool(true); },
         {1},
         {1},
         [](auto& r) { EXPECT_TRUE(r.read_bool()); }},
        {"i8 -1",
         [](auto& w) { w.write_i8(-1); },
         {0xff},
         {0xff},
         [](auto& r) { EXPECT_EQ(r.read_i8(), -1); }},
        {"i32 -2",
         [](auto& w) { w.write_i32(-2); },
         {0xfe, 0xff, 0xff, 0xff},
         {0xff, 0xff, 0xff, 0xfe},
         [](auto& r) { EXPECT_EQ(r.read_i32(), -2); }},
        {"128-bit ID, first half first",
         [id](auto& w) { w.write_id(id); },
         {8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11},
         {1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18},
         [id](auto& r) { EXPECT_EQ(r.read_id(), id); }},
        {"string abc",
         [](auto& w) { w.write_string("abc"); },
         {4, 0, 0, 0, 'a', 'b', 'c', 0},
         {0, 0, 0, 4, 'a', 'b', 'c', 0},
         [](auto& r) {
             base::string_t s;
             r.read_string(s);
             EXPECT_STREQ(s.c_str(), "abc");
         }},
        {"empty string",
         [](auto& w) { w.write_string(""); },
         {1, 0, 0, 0, 0},
         {0, 0, 0, 1, 0},
         [](auto& r) {
             base::string_t s("old");
             r.read_string(s);
             EXPECT_TRUE(s.empty());
         }},
        {"buffer",
         [](auto& w) { w.write_buffer(base::shared_buffer_t::from_bytes("xyz", 3)); },
         {3, 0, 0, 0, 'x', 'y', 'z'},
         {0, 0, 0, 3, 'x', 'y', 'z'},
         [](auto& r) {
             base::shared_buffer_t b;
             r.read_buffer(b);
             ASSERT_EQ(b.size(), 3u);
             EXPECT_EQ(std::memcmp(b.data(), "xyz", 3), 0);
         }},
        {"u32 pair",
         [](auto& w) {
             w.write_u32_pair({1, 2});
         },
         {1, 0, 0, 0, 2, 0, 0, 0},
         {0, 0, 0, 1, 0, 0, 0, 2},
         [](auto& r) {
             u32_pair_t p = r.read_u32_pair();
             EXPECT_EQ(p.first, 1u);
             EXPECT_EQ(p.second, 2u);
         }},
        {"empty ID array",
         [](auto& w) { w.write_id_array(id_list_t()); },
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         [](auto& r) {
             id_list_t ids;
             ids.append(iid_base);
             r.read_id_array(ids);
             EXPECT_EQ(ids.count(), 0u);
         }},
        {"address record", [a](auto& w) { write_record(w, a); }, address_host, address_network,
         [a](auto& r) {
             rpc_address_t read;
             read_record(r, read);
             EXPECT_EQ(read, a);
         }},
        // The engine's one-step form: the same bytes.
        {"address in one step", [a](auto& w) { write_address(w, a); }, address_host,
         address_network,
         [a](auto& r) {
             rpc_address_t read;
             read_address(r, read);
             EXPECT_EQ(read, a);
         }},
        {"u64 record",
         [](auto& w) { write_u64_record(w, 0x42); },
         {1, 0, 0, 0, 12, 0, 0, 0, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 1, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0x42},
         [](auto& r) { EXPECT_EQ(read_u64_record(r), 0x42u); }},
    };
}

TEST(message_streams, write_the_expected_bytes_in_each_order_and_read_them_back) {
    for (const row_t& row : rows()) {
        SCOPED_TRACE(row.name);
        for (bool big : {false, true}) {
            SCOPED_TRACE(big ? "network" : "host");
            const bytes_t written = write_bytes(big, row.write);
            EXPECT_EQ(written, big ? row.network : row.host);
            iface_ptr_t<i_message_reader_t> reader = make_reader(big, written);
            row.read(*reader.peek());
            EXPECT_EQ(reader->remaining(), 0u);
        }
    }
}

TEST(message_streams, every_cut_of_a_value_fails_with_the_position_unchanged) {
    for (const row_t& row : rows()) {
        SCOPED_TRACE(row.name);
        for (bool big : {false, true}) {
            const bytes_t whole = write_bytes(big, row.write);
            for (size_t cut = 0; cut < whole.size(); ++cut) {
                SCOPED_TRACE(cut);
                // One byte of padding in front proves the position is kept
                // where the failed step started, not reset to 0.
                bytes_t bytes{0xee};
                bytes.insert(bytes.end(), whole.begin(), whole.begin() + cut);
                iface_ptr_t<i_message_reader_t> reader = make_reader(big, bytes);
                reader->skip(1);
                try {
                    row.read(*reader.peek());
                    ADD_FAILURE() << "no error";
                } catch (const except_t& e) {
                    EXPECT_EQ(e.code(), read_boundary_error);
                }
                EXPECT_EQ(reader->position(), 1u);
            }
        }
    }
}

TEST(message_streams, compound_values_round_trip) {
    const iid_t one{1, 2};
    const iid_t two{3, 4};
    rpc_stub_address_t stub;
    stub.owner = address(1, 2, 3, 4);
    stub.iid = one;
    stub.object = 77;
    stub.offset = -8;
    rpc_ref_t ref;
    ref.iid = two;
    ref.object = 5;
    ref.holder = address(9, 8, 7, 6);
    rpc_address_logout_t logout{address(4, 3, 2, 1), rpc_e_disconnected};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "network" : "host");
        const bytes_t bytes = write_bytes(big, [&](i_message_writer_t& w) {
            id_list_t ids;
            ids.append(one);
            ids.append(two);
            w.write_id_array(ids);
            write_record(w, stub);
            write_record(w, ref);
            write_record(w, logout);
            write_u64_set(w, {9, 1, 5});
            write_versions(w, {1, 2, 7});
        });
        iface_ptr_t<i_message_reader_t> r = make_reader(big, bytes);
        id_list_t ids;
        r->read_id_array(ids);
        ASSERT_EQ(ids.count(), 2u);
        EXPECT_EQ(ids[1], two);
        rpc_stub_address_t stub_read;
        read_record(*r.peek(), stub_read);
        EXPECT_EQ(stub_read, stub);
        rpc_ref_t ref_read;
        read_record(*r.peek(), ref_read);
        EXPECT_EQ(ref_read, ref);
        rpc_address_logout_t logout_read;
        read_record(*r.peek(), logout_read);
        EXPECT_EQ(logout_read.address, logout.address);
        EXPECT_EQ(logout_read.code, logout.code);
        std::set<uint64_t> values;
        read_u64_set(*r.peek(), values);
        EXPECT_EQ(values, (std::set<uint64_t>{1, 5, 9}));
        version_list_t versions;
        read_versions(*r.peek(), versions);
        EXPECT_EQ(versions, (version_list_t{1, 2, 7}));
        EXPECT_EQ(r->remaining(), 0u);
    }
}

TEST(message_streams, strings_are_read_with_or_without_their_zero_and_without_a_bom) {
    struct case_t {
        const char* name;
        bytes_t bytes;
        const char* text;
    };
    const case_t cases[] = {
        {"count 4 with zero", {4, 0, 0, 0, 'a', 'b', 'c', 0}, "abc"},
        {"count 3 without zero", {3, 0, 0, 0, 'a', 'b', 'c'}, "abc"},
        {"count 0", {0, 0, 0, 0}, ""},
        {"byte-order mark dropped", {5, 0, 0, 0, 0xef, 0xbb, 0xbf, 'a', 0}, "a"},
        {"count 1, just the zero", {1, 0, 0, 0, 0}, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        iface_ptr_t<i_message_reader_t> r = make_reader(false, c.bytes);
        base::string_t text("previous");
        r->read_string(text);
        EXPECT_STREQ(text.c_str(), c.text);
        EXPECT_EQ(r->remaining(), 0u);
    }
}

// Whatever the target held, it ends with exactly the received bytes; a
// block another holder reads is never written into.
TEST(message_streams, buffers_are_read_to_exactly_their_count) {
    enum target_kind_t { none, shorter, larger_alone, larger_shared };
    struct case_t {
        const char* name;
        target_kind_t target;
        bytes_t bytes;
        std::string expected;
        bool same_block;  // the target's own block was reused
    };
    const case_t cases[] = {
        {"no storage", none, {3, 0, 0, 0, 'x', 'y', 'z'}, "xyz", false},
        {"shorter target", shorter, {3, 0, 0, 0, 'x', 'y', 'z'}, "xyz", false},
        {"larger target held alone", larger_alone, {3, 0, 0, 0, 'x', 'y', 'z'}, "xyz", true},
        {"larger target shared", larger_shared, {3, 0, 0, 0, 'x', 'y', 'z'}, "xyz", false},
        {"count 0 leaves it", larger_alone, {0, 0, 0, 0}, "0123456789", true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        base::shared_buffer_t out;
        if (c.target == shorter)
            out = base::shared_buffer_t::from_bytes("ab", 2);
        else if (c.target != none)
            out = base::shared_buffer_t::from_bytes("0123456789", 10);
        base::shared_buffer_t other;
        if (c.target == larger_shared)
            other = out;
        base::buffer_block_t* before = out.block();
        iface_ptr_t<i_message_reader_t> r = make_reader(false, c.bytes);
        r->read_buffer(out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), c.expected);
        EXPECT_EQ(out.block() == before, c.same_block);
        EXPECT_EQ(r->remaining(), 0u);
        if (c.target == larger_shared) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.data()), other.size()),
                      "0123456789")
                << "the other holder's bytes are its own";
        }
    }
}

TEST(message_streams, hostile_counts_and_lengths_fail_before_anything_is_allocated) {
    struct case_t {
        const char* name;
        bytes_t bytes;
        std::function<void(i_message_reader_t&)> read;
    };
    auto address_record = [](uint32_t n, uint32_t l) {
        bytes_t b{uint8_t(n),      0, 0, 0, uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16),
                  uint8_t(l >> 24)};
        for (int i = 0; i < 20; ++i)
            b.push_back(0);
        return b;
    };
    bytes_t nested{4, 0, 0, 0, 12, 0, 0, 0};      // a stub record of 8 bytes after L...
    const bytes_t inner = address_record(4, 24);  // ...holding a 28-byte address record
    nested.insert(nested.end(), inner.begin(), inner.end());
    const case_t cases[] = {
        {"string count 0xffffffff",
         {0xff, 0xff, 0xff, 0xff, 'a', 'b', 'c'},
         [](auto& r) {
             base::string_t s;
             r.read_string(s);
         }},
        {"buffer count 0xffffffff",
         {0xff, 0xff, 0xff, 0xff, 'a', 'b', 'c'},
         [](auto& r) {
             base::shared_buffer_t b;
             r.read_buffer(b);
         }},
        {"ID list count 2^28",
         {0, 0, 0, 0x10, 1, 2, 3},
         [](auto& r) {
             id_list_t ids;
             r.read_id_array(ids);
         }},
        {"version list count 2^31",
         {0, 0, 0, 0x80, 1, 2},
         [](auto& r) {
             version_list_t v;
             read_versions(r, v);
         }},
        {"set count 2^30",
         {0, 0, 0, 0x40, 1, 2},
         [](auto& r) {
             std::set<uint64_t> s;
             read_u64_set(r, s);
         }},
        {"record L 0", address_record(4, 0),
         [](auto& r) {
             rpc_address_t a;
             read_record(r, a);
         }},
        {"record L 3", address_record(4, 3),
         [](auto& r) {
             rpc_address_t a;
             read_record(r, a);
         }},
        {"record L short of its fields", address_record(4, 12),
         [](auto& r) {
             rpc_address_t a;
             read_record(r, a);
         }},
        {"record L beyond the message", address_record(4, 200),
         [](auto& r) {
             rpc_address_t a;
             read_record(r, a);
         }},
        {"nested L beyond its parent", nested,
         [](auto& r) {
             rpc_stub_address_t s;
             read_record(r, s);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        iface_ptr_t<i_message_reader_t> r = make_reader(false, c.bytes);
        try {
            c.read(*r.peek());
            ADD_FAILURE() << "no error";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), read_boundary_error);
        }
        EXPECT_EQ(r->position(), 0u);
    }
}

TEST(message_streams, records_are_read_forward_compatibly) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "network" : "host");
        const rpc_address_t first = address(1, 2, 3, 4);
        const rpc_address_t second = address(5, 6, 7, 8);
        const iid_t id{10, 11};

        // A newer writer: six fields, the two unknown ones skipped by L.
        bytes_t newer = write_bytes(big, [&](i_message_writer_t& w) {
            w.write_u32(6);
            const uint32_t at = w.position();
            w.skip(4);
            w.write_u32(first.thread_id);
            w.write_u32(first.process_id);
            w.write_u32(first.fiber);
            w.write_u64(first.client_id);
            w.write_u32(0xdead);
            w.write_u32(0xbeef);
            w.patch_u32(w.position() - at, at);
            write_record(w, second);
        });
        // The one-step address form reads both like read_record.
        for (bool one_step : {false, true}) {
            SCOPED_TRACE(one_step ? "one step" : "record");
            iface_ptr_t<i_message_reader_t> r = make_reader(big, newer);
            rpc_address_t a, b;
            one_step ? read_address(*r.peek(), a) : read_record(*r.peek(), a);
            EXPECT_EQ(a, first);
            EXPECT_EQ(r->position(), 36u);  // 28 + the 8 skipped bytes
            one_step ? read_address(*r.peek(), b) : read_record(*r.peek(), b);
            EXPECT_EQ(b, second);
        }
        iface_ptr_t<i_message_reader_t> r;

        // An older writer: a stub address of two fields.
        bytes_t older = write_bytes(big, [&](i_message_writer_t& w) {
            w.write_u32(2);
            const uint32_t at = w.position();
            w.skip(4);
            write_record(w, first);
            w.write_id(id);
            w.patch_u32(w.position() - at, at);
        });
        r = make_reader(big, older);
        rpc_stub_address_t stub;
        stub.object = 99;
        read_record(*r.peek(), stub);
        EXPECT_EQ(stub.owner, first);
        EXPECT_EQ(stub.iid, id);
        EXPECT_EQ(stub.object, 0u);
        EXPECT_EQ(stub.offset, 0);
        EXPECT_EQ(r->remaining(), 0u);

        // N = 0: the first field is read all the same.
        bytes_t none = write_bytes(big, [&](i_message_writer_t& w) {
            w.write_u32(0);
            w.write_u32(8);
            w.write_u32(42);
        });
        for (bool one_step : {false, true}) {
            SCOPED_TRACE(one_step ? "one step" : "record");
            r = make_reader(big, none);
            rpc_address_t only;
            only.process_id = 9;
            one_step ? read_address(*r.peek(), only) : read_record(*r.peek(), only);
            EXPECT_EQ(only.thread_id, 42u);
            EXPECT_EQ(only.process_id, 0u);
            EXPECT_EQ(r->remaining(), 0u);
        }

        // A version-5 object reference with 8 extra bytes at its end.
        bytes_t five = write_bytes(big, [&](i_message_writer_t& w) {
            w.write_u32(5);
            const uint32_t at = w.position();
            w.skip(4);
            write_record(w, first);
            w.write_id(id);
            w.write_u64(7);
            w.write_i32(-16);
            w.write_u64(0x1122334455667788ull);
            w.patch_u32(w.position() - at, at);
            w.write_u8(0x5a);
        });
        r = make_reader(big, five);
        rpc_stub_address_t full;
        read_record(*r.peek(), full);
        EXPECT_EQ(full.object, 7u);
        EXPECT_EQ(full.offset, -16);
        EXPECT_EQ(r->read_u8(), 0x5a);
    }
}

TEST(write_buffer_t, grows_keeps_what_was_written_and_refuses_what_cannot_fit) {
    base::shared_buffer_t empty;
    iface_ptr_t<write_buffer_t> fresh(new write_buffer_t(&empty, 0));
    EXPECT_EQ(empty.size(), 512u);

    base::shared_buffer_t target;
    iface_ptr_t<write_buffer_t> buffer(new write_buffer_t(&target, 0));
    std::memset(buffer->reserve(100), 0x5a, 100);
    buffer->commit(100);
    buffer->reserve(600);
    EXPECT_EQ(target.size(), 600u + 512 + 512);
    EXPECT_EQ(bytes_t(target.data(), target.data() + 100), bytes_t(100, 0x5a));
    EXPECT_EQ(buffer->position(), 100u);

    base::shared_buffer_t full(512);
    EXPECT_THROW(
        {
            try {
                write_buffer_t at_end(&full, 512);
            } catch (const except_t& e) {
                EXPECT_EQ(e.code(), write_boundary_error);
                throw;
            }
        },
        except_t);

    base::shared_buffer_t kept(16);
    uint8_t* before = kept.data();
    iface_ptr_t<write_buffer_t> huge(new write_buffer_t(&kept, 0));
    EXPECT_THROW(huge->reserve(0xffffff00u), base::out_of_memory_exception_t);
    EXPECT_EQ(kept.data(), before);
    EXPECT_EQ(kept.size(), 16u);
}

TEST(write_buffer_t, a_skipped_length_is_patched_after_its_content) {
    const bytes_t bytes = write_bytes(false, [](i_message_writer_t& w) {
        w.skip(4);
        w.write_u8('x');
        w.write_u8('y');
        w.write_u8('z');
        w.patch_u32(3, 0);
        EXPECT_EQ(w.position(), 7u);
    });
    EXPECT_EQ(bytes, (bytes_t{3, 0, 0, 0, 'x', 'y', 'z'}));
}

TEST(versions_compatible, refuses_versions_below_the_minimum_or_excluded) {
    struct case_t {
        const char* name;
        uint16_t own, remote, own_min, remote_min;
        version_list_t own_excluded, remote_excluded;
        bool expected;
    };
    const case_t cases[] = {
        {"equal", 1, 1, 1, 1, {}, {}, true},
        {"remote 0 below own minimum", 1, 0, 1, 1, {}, {}, false},
        {"own below remote minimum", 1, 3, 1, 2, {}, {}, false},
        {"remote on own exclusions", 3, 2, 1, 1, {2}, {}, false},
        {"own on remote exclusions", 3, 2, 1, 1, {}, {3}, false},
        {"exclusions of other versions", 3, 2, 1, 1, {4}, {1}, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions_compatible(c.own, c.remote, c.own_min, c.remote_min, c.own_excluded,
                                      c.remote_excluded),
                  c.expected);
    }
    EXPECT_TRUE(no_versions().empty());
}

}  // namespace
}  // namespace quiver
