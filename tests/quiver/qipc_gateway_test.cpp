// Gateways between apartments: the handshake, who may pair, doorbells,
// ends of pairs and the gateway table.
#include "quiver/interproc/qipc_gateway.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/local_socket.h"
#include "base/ipc/private_folder.h"
#include "base/memory/shared_buffer.h"
#include "base/system/folders.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_channel.h"
#include "tests/quiver/code_of.h"
#include "tests/support/name_scope.h"
#include "tests/support/wait.h"

namespace {

using test::code_of;

using quiver::qipc_gateway_t;
using quiver::qipc_gateway_table_t;
using quiver::rpc_address_t;

rpc_address_t apartment(uint32_t thread) {
    rpc_address_t address;
    address.process_id = uint32_t(getpid());
    address.thread_id = thread;
    return address;
}

base::shared_buffer_t text(const std::string& s) {
    return base::shared_buffer_t::from_bytes(s.data(), uint32_t(s.size()));
}

std::string text_of(const base::shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

class qipc_gateway_test : public testing::Test {
protected:
    ~qipc_gateway_test() override {
        base::set_custom_prefix(nullptr);
        qipc_gateway_t::set_handshake_timeout_ms(2000);
    }
    void TearDown() override { EXPECT_EQ(scope_.shm_objects(), 0) << "objects left in /dev/shm"; }

    // Runs `connect` on a helper thread while `receiver` serves, as two
    // processes would.
    std::shared_ptr<qipc_gateway_t> pair(qipc_gateway_table_t& sender,
                                         qipc_gateway_table_t& receiver, const rpc_address_t& to) {
        std::shared_ptr<qipc_gateway_t> out;
        std::atomic<bool> done{false};
        quiver::error_code_t code = 0;
        std::thread connector([&] {
            code = code_of([&] { out = sender.find_or_connect(to); });
            done = true;
        });
        while (!done) {
            receiver.own_gateway()->wait(5);
            receiver.own_gateway()->process_io();
        }
        connector.join();
        EXPECT_EQ(code, 0);
        return out;
    }
    // Everything `receiver` can take now, after reading its sockets.
    std::vector<std::pair<std::string, rpc_address_t>> drain(qipc_gateway_table_t& receiver) {
        receiver.own_gateway()->wait(50);
        receiver.own_gateway()->process_io();
        std::vector<std::pair<std::string, rpc_address_t>> out;
        base::shared_buffer_t buffer;
        quiver::qipc_peer_t from;
        while (receiver.own_gateway()->receive(buffer, &from))
            out.emplace_back(text_of(buffer), from.address);
        return out;
    }
    // A raw connection to the gateway of `address`.
    int raw_connect(const rpc_address_t& address) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const base::string_t path =
            quiver::qipc_socket_path(quiver::qipc_folder_path(geteuid()), address);
        strncpy(where.sun_path, path.c_str(), sizeof(where.sun_path) - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
        return fd;
    }
    quiver::qipc_answer_t answer_of(int fd, qipc_gateway_table_t& receiver) {
        quiver::qipc_answer_t answer;
        for (int i = 0; i < 100; ++i) {
            receiver.own_gateway()->process_io();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) == 1)
                break;
        }
        EXPECT_EQ(recv(fd, &answer, sizeof(answer), MSG_DONTWAIT), ssize_t(sizeof(answer)));
        return answer;
    }
    std::string folder() const { return quiver::qipc_folder_path(geteuid()).c_str(); }
    int pair_files() const { return test::count_prefixed(folder(), prefix_ + "_qipcctrl"); }

    test::name_scope_t scope_{"qxqg"};
    std::string prefix_ = scope_.text();
    bool prefix_set_ = (base::set_custom_prefix(prefix_.c_str()), true);
};

TEST_F(qipc_gateway_test, own_and_absent_addresses_open_nothing) {
    qipc_gateway_table_t a(0, apartment(1), 11);
    EXPECT_EQ(a.find_or_connect(apartment(1)), nullptr);
    EXPECT_EQ(code_of([&] { (void)a.find_or_connect(apartment(2)); }), quiver::rpc_e_disconnected);
    rpc_address_t gone = apartment(2);
    gone.process_id = 0x7ffffff0;
    EXPECT_EQ(code_of([&] { (void)a.find_or_connect(gone); }), quiver::rpc_e_disconnected);
    EXPECT_EQ(a.peer_count(), 0u);

    // Once the peer runs, the same call pairs.
    qipc_gateway_table_t b(0, apartment(2), 22);
    auto gateway = pair(a, b, apartment(2));
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateway->peer().pid, getpid());
    EXPECT_EQ(gateway->peer().incarnation, 22u);
    EXPECT_EQ(gateway->version_word(), 0x00010001u);
    gateway->send(text("hello"));
    const auto got = drain(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "hello");
    EXPECT_EQ(got[0].second, apartment(1));
}

// Two sends before the receiver looks ring once, and so do sends while it
// still drains: they ride on the wake-up it had. Once a receive found
// nothing, the next send rings again.
TEST_F(qipc_gateway_test, sends_ring_once_per_wake_up) {
    qipc_gateway_table_t a(0, apartment(1), 11);
    qipc_gateway_table_t b(0, apartment(2), 22);
    auto gateway = pair(a, b, apartment(2));
    ASSERT_NE(gateway, nullptr);
    gateway->send(text("one"));
    gateway->send(text("two"));
    b.own_gateway()->wait(50);
    b.own_gateway()->process_io();
    base::shared_buffer_t buffer;
    ASSERT_TRUE(b.own_gateway()->receive(buffer, nullptr));
    EXPECT_EQ(text_of(buffer), "one");
    gateway->send(text("three"));
    auto got = drain(b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "two");
    EXPECT_EQ(got[1].first, "three");
    EXPECT_EQ(b.own_gateway()->doorbells(), 1u);
    gateway->send(text("four"));
    got = drain(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "four");
    EXPECT_EQ(b.own_gateway()->doorbells(), 2u);
}

// Between processes of one user the sender rings the receiver's bell, an
// eventfd it was handed at the handshake; one whose count was pushed to
// its cap (by another holder) rings the socket instead, so no wake-up is
// lost.
TEST_F(qipc_gateway_test, senders_of_the_user_ring_the_bell_and_its_socket_at_the_cap) {
    qipc_gateway_table_t a(0, apartment(1), 11);
    qipc_gateway_table_t b(0, apartment(2), 22);
    auto gateway = pair(a, b, apartment(2));
    ASSERT_NE(gateway, nullptr);
    EXPECT_TRUE(gateway->rings_bell());
    const int bell = b.own_gateway()->bell();
    ASSERT_GE(bell, 0);
    const uint64_t before = b.own_gateway()->doorbells();
    gateway->send(text("rung"));
    pollfd p{bell, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "the bell rang";
    auto got = drain(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "rung");
    EXPECT_EQ(b.own_gateway()->doorbells(), before + 1);

    const uint64_t cap = 0xfffffffffffffffeull;
    ASSERT_EQ(write(bell, &cap, sizeof(cap)), ssize_t(sizeof(cap)));
    // The receiver's bell is watched elsewhere and never read here: only
    // the socket can wake it now.
    b.own_gateway()->set_bell_watched(true);
    gateway->send(text("capped"));
    got = drain(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "capped");
    EXPECT_EQ(b.own_gateway()->doorbells(), before + 2) << "one byte on the socket";
    b.own_gateway()->set_bell_watched(false);
}

// A receiver of this user must hand over exactly one eventfd with its
// answer; anything else ends the handshake, and what it handed is closed.
TEST_F(qipc_gateway_test, receivers_that_hand_no_eventfd_are_refused) {
    struct row_t {
        const char* name;
        std::function<std::vector<int>()> make;
        bool pairs = false;
    };
    const row_t rows[] = {
        {"an eventfd", [] { return std::vector<int>{eventfd(0, EFD_NONBLOCK)}; }, true},
        {"nothing", [] { return std::vector<int>{}; }},
        {"a pipe",
         [] {
             int ends[2];
             EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
             close(ends[0]);
             return std::vector<int>{ends[1]};
         }},
        {"a socket", [] { return std::vector<int>{socket(AF_UNIX, SOCK_STREAM, 0)}; }},
        {"two eventfds",
         [] {
             return std::vector<int>{eventfd(0, EFD_NONBLOCK), eventfd(0, EFD_NONBLOCK)};
         }},
    };
    qipc_gateway_table_t a(0, apartment(1), 11);
    base::private_folder_t own;
    ASSERT_TRUE(quiver::qipc_open_own_folder(own));
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        // A hand-made receiver at apartment 7 of this process, with the
        // pair's queue ready.
        base::local_listener_t listener;
        ASSERT_TRUE(
            listener.listen(own, "qipcgw_" + quiver::qipc_address_text(apartment(7)), 0600));
        quiver::qipc_channel_t queue(0, apartment(7), apartment(1));
        queue.set_peer_uid(geteuid());
        queue.create();
        const int descriptors = ::test::count_prefixed("/proc/self/fd", "");
        quiver::error_code_t code = 0;
        std::atomic<bool> done{false};
        std::thread connector([&] {
            code = code_of([&] { (void)a.find_or_connect(apartment(7)); });
            done = true;
        });
        base::peer_credential_t credential;
        int fd = -1;
        while (fd < 0 && !done) {
            pollfd p{listener.fd(), POLLIN, 0};
            (void)poll(&p, 1, 10);
            fd = listener.accept(credential);
        }
        ASSERT_GE(fd, 0);
        quiver::qipc_hello_t hello;
        ASSERT_TRUE(base::local_receive_exact(fd, &hello, sizeof(hello), 2000));
        quiver::qipc_answer_t answer;
        answer.magic = quiver::qipc_answer_magic;
        answer.status = uint32_t(quiver::qipc_status_t::accepted);
        answer.version_word = 0x00010001;
        answer.incarnation = 77;
        std::vector<int> handed = row.make();
        iovec part{&answer, sizeof(answer)};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        if (!handed.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(handed.size() * sizeof(int));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(handed.size() * sizeof(int));
            memcpy(CMSG_DATA(header), handed.data(), handed.size() * sizeof(int));
        }
        ASSERT_EQ(sendmsg(fd, &message, MSG_NOSIGNAL), ssize_t(sizeof(answer)));
        for (int mine : handed)
            close(mine);
        connector.join();
        EXPECT_EQ(code, row.pairs ? 0 : quiver::rpc_e_disconnected);
        EXPECT_EQ(a.peer_count(), row.pairs ? 1u : 0u);
        a.close_all();
        close(fd);
        EXPECT_EQ(::test::count_prefixed("/proc/self/fd", ""), descriptors)
            << "a handed descriptor was kept";
        queue.close();
    }
}

TEST_F(qipc_gateway_test, senders_take_turns) {
    qipc_gateway_table_t a1(0, apartment(1), 11);
    qipc_gateway_table_t a2(0, apartment(3), 33);
    qipc_gateway_table_t b(0, apartment(2), 22);
    auto g1 = pair(a1, b, apartment(2));
    auto g2 = pair(a2, b, apartment(2));
    for (int i = 0; i < 3; ++i) {
        g1->send(text("a"));
        g2->send(text("b"));
    }
    std::string order;
    for (const auto& item : drain(b))
        order += item.first;
    EXPECT_EQ(order, "ababab");
}

TEST_F(qipc_gateway_test, removed_incarnation_stays_unreachable_a_new_one_is_not) {
    qipc_gateway_table_t a(0, apartment(1), 11);
    {
        qipc_gateway_table_t b(0, apartment(2), 22);
        ASSERT_NE(pair(a, b, apartment(2)), nullptr);
        a.remove(apartment(2));
        EXPECT_EQ(a.peer_count(), 0u);
        EXPECT_EQ(pair(a, b, apartment(2)), nullptr);
    }
    qipc_gateway_table_t b2(0, apartment(2), 23);
    auto gateway = pair(a, b2, apartment(2));
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateway->peer().incarnation, 23u);
}

TEST_F(qipc_gateway_test, close_all_keeps_the_own_gateway_listening) {
    qipc_gateway_table_t a(0, apartment(1), 11);
    qipc_gateway_table_t b(0, apartment(2), 22);
    b.close_all();
    EXPECT_TRUE(b.own_gateway()->is_open());
    ASSERT_NE(pair(a, b, apartment(2)), nullptr);
}

TEST_F(qipc_gateway_test, either_end_sees_the_other_close) {
    qipc_gateway_table_t a(0, apartment(1), 11);
    auto b = std::make_unique<qipc_gateway_table_t>(0, apartment(2), 22);
    auto gateway = pair(a, *b, apartment(2));
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(pair_files(), 1);

    // What a sender pushed just before it closed is read before its pair
    // ends.
    for (const char* words : {"last", "words"})
        gateway->send(text(words));
    a.close_all();
    const auto got = drain(*b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, "words");
    auto ended = b->own_gateway()->take_ended();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_STREQ(ended[0].reason, "peer closed");
    EXPECT_EQ(pair_files(), 0);

    gateway = pair(a, *b, apartment(2));
    ASSERT_NE(gateway, nullptr);
    b.reset();
    gateway->wait(1000);
    gateway->process_io();
    EXPECT_FALSE(gateway->is_open());
    ASSERT_EQ(gateway->take_ended().size(), 1u);
}

// A later apartment at the same address (the same thread after a close)
// pairs while its predecessor's last messages still wait: they are read
// first, the old pair ends, then the new one pairs.
TEST_F(qipc_gateway_test, a_new_incarnation_pairs_after_its_predecessors_last_words) {
    qipc_gateway_table_t b(0, apartment(2), 22);
    {
        qipc_gateway_table_t a(0, apartment(1), 11);
        auto gateway = pair(a, b, apartment(2));
        ASSERT_NE(gateway, nullptr);
        for (const char* words : {"last", "words"})
            gateway->send(text(words));
    }  // closed before b read anything
    qipc_gateway_table_t later(0, apartment(1), 12);
    std::shared_ptr<qipc_gateway_t> gateway;
    std::atomic<bool> done{false};
    std::thread connector([&] {
        gateway = later.find_or_connect(apartment(2));
        done = true;
    });
    // Its hello waits beside the old pair's end and messages; nothing
    // shows its arrival before the pass below.
    ::test::pause_ms(100);
    // The receiving apartment's pass: its sockets, then its queues.
    std::vector<std::string> got;
    std::vector<qipc_gateway_t::ended_t> ended;
    while (!done) {
        b.own_gateway()->wait(5);
        b.own_gateway()->process_io();
        for (auto& e : b.own_gateway()->take_ended())
            ended.push_back(e);
        base::shared_buffer_t buffer;
        while (b.own_gateway()->receive(buffer, nullptr))
            got.push_back(text_of(buffer));
    }
    connector.join();
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateway->peer().incarnation, 22u);
    EXPECT_EQ(got, (std::vector<std::string>{"last", "words"}));
    for (auto& e : b.own_gateway()->take_ended())
        ended.push_back(e);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].peer.incarnation, 11u) << "the old pair ends, not the new one";
    gateway->send(text("first"));
    const auto next = drain(b);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].first, "first");
    EXPECT_EQ(pair_files(), 1) << "only the new pair's queue is left";
}

TEST_F(qipc_gateway_test, hand_made_hellos_are_refused) {
    qipc_gateway_table_t b(0, apartment(2), 22);
    quiver::qipc_hello_t honest;
    honest.magic = quiver::qipc_hello_magic;
    honest.version = 1;
    honest.min_version = 1;
    honest.sender_pid = uint32_t(getpid());
    honest.sender_tid = 1;
    honest.receiver_pid = uint32_t(getpid());
    honest.receiver_tid = 2;
    honest.incarnation = 5;
    struct row_t {
        const char* name;
        std::function<void(quiver::qipc_hello_t&)> change;
        quiver::qipc_status_t status;
    };
    const row_t rows[] = {
        {"another process's pid", [](quiver::qipc_hello_t& h) { h.sender_pid += 1; },
         quiver::qipc_status_t::refused_identity},
        {"another receiver", [](quiver::qipc_hello_t& h) { h.receiver_tid = 9; },
         quiver::qipc_status_t::refused_address},
        {"bad magic", [](quiver::qipc_hello_t& h) { h.magic = 0; },
         quiver::qipc_status_t::refused_format},
        {"version too new", [](quiver::qipc_hello_t& h) { h.min_version = h.version = 7; },
         quiver::qipc_status_t::refused_format},
        {"honest", [](quiver::qipc_hello_t&) {}, quiver::qipc_status_t::accepted},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        quiver::qipc_hello_t hello = honest;
        row.change(hello);
        const int fd = raw_connect(apartment(2));
        ASSERT_EQ(send(fd, &hello, sizeof(hello), MSG_NOSIGNAL), ssize_t(sizeof(hello)));
        EXPECT_EQ(answer_of(fd, b).status, uint32_t(row.status));
        EXPECT_EQ(pair_files(), row.status == quiver::qipc_status_t::accepted ? 1 : 0);
        close(fd);
    }
}

TEST_F(qipc_gateway_test, silent_connectors_are_bounded_and_dropped) {
    qipc_gateway_t::set_handshake_timeout_ms(100);
    qipc_gateway_table_t b(0, apartment(2), 22);
    std::vector<int> silent;
    for (size_t i = 0; i < qipc_gateway_t::max_pending_per_user; ++i) {
        silent.push_back(raw_connect(apartment(2)));
        b.own_gateway()->process_io();
    }
    EXPECT_EQ(b.own_gateway()->pending_count(), qipc_gateway_t::max_pending_per_user);
    const int ninth = raw_connect(apartment(2));
    EXPECT_EQ(answer_of(ninth, b).status, uint32_t(quiver::qipc_status_t::refused_limit));

    ::test::pause_ms(150);  // the pending hellos' real time-out passes
    b.own_gateway()->process_io();
    EXPECT_EQ(b.own_gateway()->pending_count(), 0u);
    // An honest peer still pairs.
    qipc_gateway_table_t a(0, apartment(1), 11);
    EXPECT_NE(pair(a, b, apartment(2)), nullptr);
    for (int fd : silent)
        close(fd);
    close(ninth);
}

TEST_F(qipc_gateway_test, a_spoiled_queue_costs_only_its_pair) {
    qipc_gateway_table_t a1(0, apartment(1), 11);
    qipc_gateway_table_t a2(0, apartment(3), 33);
    qipc_gateway_table_t b(0, apartment(2), 22);
    auto g1 = pair(a1, b, apartment(2));
    auto g2 = pair(a2, b, apartment(2));
    g1->send(text("x"));
    // The first sender rewrites its queue's control block.
    const std::string control = folder() + "/" + prefix_ + "_qipcctrl_" +
                                quiver::qipc_address_text(apartment(2)).c_str() + "_" +
                                quiver::qipc_address_text(apartment(1)).c_str();
    int fd = open(control.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint32_t huge = 0xffffffffu;
    ASSERT_EQ(pwrite(fd, &huge, 4, 12), 4);  // write_pos
    close(fd);
    g2->send(text("y"));
    const auto got = drain(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "y");
    auto ended = b.own_gateway()->take_ended();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_STREQ(ended[0].reason, "queue broken");
    EXPECT_EQ(ended[0].peer.address, apartment(1));
    EXPECT_EQ(b.own_gateway()->pair_count(), 1u);
}

}  // namespace
