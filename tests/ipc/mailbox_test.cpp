#include "ipc/mailbox.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/ipc/named_event.h"
#include "base/ipc/shared_memory.h"
#include "tests/ipc/ipc_fixture.h"

namespace ipc {
namespace {

using test::name_scope_t;
using test::self_handle;

TEST(ipc_mailbox_t, creator_and_opener_share_the_header_and_data) {
    name_scope_t names;
    ipc_mailbox_t created;
    ipc_mailbox_t opened;
    ASSERT_TRUE(created.create(names.prefix(), self_handle(5), 100));
    ASSERT_TRUE(opened.open(names.prefix(), self_handle(5), created.id()));
    EXPECT_EQ(created.mapped_size(), 112u);
    {
        mailbox_access_t w(created);
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(w.capacity(), 100u);
        EXPECT_EQ(w.append("hello world", 11), 11u);
    }
    char got[8] = {};
    {
        mailbox_access_t r(opened);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.take(got, 5), 5u);
        EXPECT_EQ(r.used(), 6u);
        EXPECT_EQ(std::memcmp(r.data(), " world", 6), 0);  // the rest moved down
    }
    EXPECT_EQ(std::string(got, 5), "hello");
    // The next mailbox of this process gets the next id.
    ipc_mailbox_t next;
    ASSERT_TRUE(next.create(names.prefix(), self_handle(5), 100));
    EXPECT_EQ(next.id(), created.id() + 1);
}

TEST(ipc_mailbox_t, names_follow_pid_tag_and_id) {
    base::process_handle_t h;
    h.pid = 1234;
    h.tag = 0x500000007ull;
    base::object_name_t n = ipc_mailbox_t::make_name("B", h, 7, base::object_kind_t::local, 0);
    EXPECT_STREQ(n.with_suffix("shm").system_name().c_str(), "B_mailbox_1234_7_7_shm");
    EXPECT_STREQ(ipc_connect_queue_t::make_name("B", h, 0).with_suffix("evt").system_name().c_str(),
                 "B_connect_queue_1234_7_evt");
}

TEST(ipc_mailbox_t, append_and_take_stop_at_the_bounds) {
    name_scope_t names;
    ipc_mailbox_t box;
    ASSERT_TRUE(box.create(names.prefix(), self_handle(5), 10));
    mailbox_access_t a(box);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.append("0123456789abc", 13), 10u);
    EXPECT_EQ(a.room(), 0u);
    EXPECT_EQ(a.append("x", 1), 0u);
    char out[20];
    EXPECT_EQ(a.take(out, 20), 10u);
    EXPECT_EQ(a.used(), 0u);
    EXPECT_EQ(a.take(out, 20), 0u);
}

TEST(ipc_mailbox_t, hostile_headers_refuse_every_access) {
    struct case_t {
        const char* name;
        uint32_t capacity;
        uint32_t used;
        bool ok;
    };
    const case_t cases[] = {
        {"as created", 100, 0, true},
        {"full", 100, 100, true},
        {"used above capacity", 100, 101, false},
        {"capacity above the mapping", 101, 0, false},
        {"capacity wraps minus the header", 0xfffffffcu, 0, false},
        {"all ones", 0xffffffffu, 0xffffffffu, false},
        {"smaller capacity is kept", 50, 50, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        name_scope_t names;
        ipc_mailbox_t box;
        ASSERT_TRUE(box.create(names.prefix(), self_handle(5), 100));
        base::shared_memory_t raw;
        ASSERT_TRUE(
            raw.open_existing(ipc_mailbox_t::make_name(names.prefix(), self_handle(5), box.id(),
                                                       base::object_kind_t::local, 0)
                                  .with_suffix("shm")));
        std::memcpy(static_cast<uint8_t*>(raw.address()) + 4, &c.capacity, 4);
        std::memcpy(static_cast<uint8_t*>(raw.address()) + 8, &c.used, 4);
        mailbox_access_t a(box);
        EXPECT_EQ(a.ok(), c.ok);
        EXPECT_EQ(a.corrupt(), !c.ok);
        char out[4];
        if (c.ok) {
            EXPECT_EQ(a.capacity(), c.capacity);
            EXPECT_EQ(a.take(out, 4), std::min(4u, c.used));
        } else {
            EXPECT_EQ(a.append("abcd", 4), 0u);
            EXPECT_EQ(a.take(out, 4), 0u);
        }
    }
}

// A failed open keeps nothing of what it opened before the failing step:
// each row breaks one of the objects a peer's open meets, in the order
// they are opened.
TEST(ipc_mailbox_t, failed_open_closes_every_object_it_opened) {
    struct case_t {
        const char* name;
        const char* broken;  // the suffix of the object planted too small
        const char* logged;
    };
    const case_t cases[] = {
        {"segment missing", nullptr, "the segment could not be opened"},
        {"segment too small", "shm", "segment of 4 bytes is too small"},
        {"mutex too small", "mtx", "the mutex could not be opened"},
        {"event's mutex too small", "evt", "the event could not be opened"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        name_scope_t names;
        ipc_mailbox_t created;
        ASSERT_TRUE(created.create(names.prefix(), self_handle(5), 100));
        const base::object_name_t name = ipc_mailbox_t::make_name(
            names.prefix(), self_handle(5), created.id(), base::object_kind_t::local, 0);
        base::shared_memory_t planted;
        if (!c.broken) {
            base::shared_memory_t::remove(name.with_suffix("shm"));
        } else if (std::string(c.broken) == "evt") {
            base::named_event_t::remove(name.with_suffix("evt"));
            ASSERT_TRUE(planted.create(name.with_suffix("evt").with_suffix("event_mtx"), 4));
        } else {
            base::shared_memory_t::remove(name.with_suffix(c.broken));
            ASSERT_TRUE(planted.create(name.with_suffix(c.broken), 4));
        }
        test::trace_capture_t trace;
        ipc_mailbox_t opened;
        EXPECT_FALSE(opened.open(names.prefix(), self_handle(5), created.id()));
        EXPECT_TRUE(trace.contains(c.logged)) << trace.contents();
        EXPECT_FALSE(opened.is_valid());
        EXPECT_EQ(opened.mapped_size(), 0u);
        EXPECT_FALSE(opened.mutex().is_valid());
        EXPECT_FALSE(opened.event().is_open());
    }
}

TEST(ipc_connect_queue_t, keeps_32_requests_oldest_first) {
    name_scope_t names;
    ipc_connect_queue_t listener;
    ipc_connect_queue_t poster;
    ASSERT_TRUE(listener.open(names.prefix(), self_handle(1)));
    ASSERT_TRUE(poster.open(names.prefix(), self_handle(1)));
    EXPECT_FALSE(listener.has_requests());
    for (uint32_t i = 0; i < 32; ++i) {
        connect_request_t r;
        r.handle = self_handle(100 + i);
        r.incoming_id = i * 2;
        r.outgoing_id = i * 2 + 1;
        EXPECT_TRUE(poster.post(r)) << i;
    }
    connect_request_t extra;
    EXPECT_FALSE(poster.post(extra));
    EXPECT_TRUE(listener.has_requests());
    for (uint32_t i = 0; i < 32; ++i) {
        connect_request_t r;
        ASSERT_TRUE(listener.take(r));
        EXPECT_EQ(r.handle.tag, 100u + i);
        EXPECT_EQ(r.handle.pid, base::getpid());
        EXPECT_EQ(r.incoming_id, i * 2);
        EXPECT_EQ(r.outgoing_id, i * 2 + 1);
    }
    connect_request_t none;
    EXPECT_FALSE(listener.take(none));
}

TEST(ipc_connect_queue_t, hostile_count_empties_the_queue_with_a_log_line) {
    name_scope_t names;
    test::trace_capture_t trace;
    ipc_connect_queue_t q;
    ASSERT_TRUE(q.open(names.prefix(), self_handle(1)));
    connect_request_t r;
    r.handle = self_handle(9);
    ASSERT_TRUE(q.post(r));
    base::shared_memory_t raw;
    ASSERT_TRUE(raw.open_existing(ipc_connect_queue_t::make_name(names.prefix(), self_handle(1),
                                                                 base::current_desktop_session())
                                      .with_suffix("shm")));
    const uint32_t hostile = 33;
    std::memcpy(raw.address(), &hostile, 4);
    connect_request_t out;
    EXPECT_FALSE(q.take(out));
    EXPECT_TRUE(trace.contains("exceeds 32")) << trace.contents();
    // The queue works again from empty.
    EXPECT_TRUE(q.post(r));
    EXPECT_TRUE(q.take(out));
    EXPECT_EQ(out.handle.tag, 9u);
}

TEST(ipc_connect_queue_t, too_small_a_segment_is_refused_and_left_closed) {
    name_scope_t names;
    base::shared_memory_t planted;
    ASSERT_TRUE(planted.create(ipc_connect_queue_t::make_name(names.prefix(), self_handle(1),
                                                              base::current_desktop_session())
                                   .with_suffix("shm"),
                               4));
    test::trace_capture_t trace;
    ipc_connect_queue_t q;
    EXPECT_FALSE(q.open(names.prefix(), self_handle(1)));
    EXPECT_TRUE(trace.contains("segment of 4 bytes is too small")) << trace.contents();
    EXPECT_FALSE(q.is_valid());
    EXPECT_FALSE(q.event().is_open());
}

}  // namespace
}  // namespace ipc
