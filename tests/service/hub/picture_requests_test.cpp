// A front end's picture requests: which names and folders the service
// takes, and the download a taken request starts, told to the front ends of
// its desktop session as 0x3e, into a folder that must be the requester's.
#include "service/hub/picture_requests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "service/hub/hub_packets.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/service/peer_fibers.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/vexnet/scripted_transfer.h"

namespace service {
namespace {

TEST(picture_requests, only_plain_names_in_thumbnail_folders_from_front_ends) {
    struct case_t {
        uint32_t kind;
        const char* name;
        const char* folder;
        bool allowed;
    };
    const case_t cases[] = {
        {3, "pic.png", "/home/ann/.local/share/quenlix/msg_thumbnails/104", true},
        {3, "pic.png", "/d/msg_thumbnails/4294967295", true},
        {3, "pic.png", "/d/msg_thumbnails/4294967296", false},
        {3, "../x.png", "/d/msg_thumbnails/104", false},
        {3, ".x.png", "/d/msg_thumbnails/104", false},
        {3, "a/x.png", "/d/msg_thumbnails/104", false},
        {3, "", "/d/msg_thumbnails/104", false},
        {3, "pic.png", "d/msg_thumbnails/104", false},
        {3, "pic.png", "/d/msg_thumbnails/104/", false},
        {3, "pic.png", "/d/msg_thumbnails//104", false},
        {3, "pic.png", "/d/../etc/msg_thumbnails/104", false},
        {3, "pic.png", "/d/./msg_thumbnails/104", false},
        {3, "pic.png", "/d/msg_thumbnails/10a", false},
        {3, "pic.png", "/d/thumbnails/104", false},
        {3, "pic.png", "/etc", false},
        {4, "pic.png", "/d/msg_thumbnails/104", false},
        {1, "pic.png", "/d/msg_thumbnails/104", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << " " << c.name << " " << c.folder);
        EXPECT_EQ(picture_request_allowed(c.kind, c.name, c.folder), c.allowed);
    }
}

process_identity_t front_end(uint32_t session, int32_t pid) {
    process_identity_t id;
    id.label = base::string_t::format("%d", pid);
    id.handle.pid = pid;
    id.kind = 3;
    id.session = session;
    return id;
}

// The states a front end heard, in order, repeats (progress) folded.
std::vector<uint32_t> states_of(const std::vector<fiber::msg_ref_t>& got) {
    std::vector<uint32_t> out;
    for (const fiber::msg_ref_t& m : got)
        if (auto* send = fiber::msg_as<send_packet_msg_t>(m)) {
            prot::packet_ref_t p = send->packet.load();
            if (!p || p->type_code() != ipc_pkt_3e_t::type_code)
                continue;
            const uint32_t state = static_cast<const ipc_pkt_3e_t&>(*p).state;
            if (out.empty() || out.back() != state)
                out.push_back(state);
        }
    return out;
}

TEST(picture_requests, a_download_reaches_its_front_ends_and_runs_once) {
    ::test::temp_dir_t root;
    const std::string folder = root.file("msg_thumbnails");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string channel = folder + "/104";
    ASSERT_EQ(::mkdir(channel.c_str(), 0700), 0);
    vexnet::scripted_transfer_t t(std::string(5000, 'p'), 1024);
    // Held back until the test releases them, then sent to the downloader.
    t.on_fetch = [&](uint32_t) { t.to = fiber::fiber_ref_t(fiber::current()); };
    ipc::test::run_in_fiber([&](fiber::scheduler_t& scheduler) {
        service_options_t o;
        o.make_download_packet = download_packet;
        o.download_transfer = [&]() -> std::unique_ptr<vexnet::chunk_transport_t> {
            struct forward_t : vexnet::chunk_transport_t {
                vexnet::scripted_transfer_t& s;
                explicit forward_t(vexnet::scripted_transfer_t& x) : s(x) {}
                result_t query(const base::string_t& n, base::shared_buffer_t& i, uint32_t& a,
                               uint32_t& c) override {
                    return s.query(n, i, a, c);
                }
                result_t open(const base::string_t& n, uint32_t& h, bool w) override {
                    return s.open(n, h, w);
                }
                uint32_t fetch(uint32_t h, uint32_t i) override { return s.fetch(h, i); }
                result_t close(uint32_t h) override { return s.close(h); }
                vexnet::client_conn_t* sender() const override { return s.sender(); }
            };
            return std::make_unique<forward_t>(t);
        };
        service_t hub(std::move(o));
        test::peers_t p;
        fiber::fiber_t* mine = p.add(scheduler);
        fiber::fiber_t* elsewhere = p.add(scheduler);
        hub.add_connection(mine, front_end(2, 100));
        hub.add_connection(elsewhere, front_end(5, 101));
        base::peer_credential_t me;
        me.uid = ::getuid();
        me.gid = ::getgid();
        telemetry::download_job_t* job =
            hub.start_download("pic.png", channel.c_str(), 2, 3, nullptr, &me);
        ASSERT_TRUE(job);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return t.requests.size() == 5; }));
        // A second request while the first runs is the same job.
        EXPECT_EQ(hub.start_download("pic.png", channel.c_str(), 2, 3, nullptr, &me), job);
        EXPECT_EQ(t.opens, 1u);
        for (uint32_t i = 0; i < 5; ++i)
            t.answer(i);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !job->is_downloading(); }));
        EXPECT_EQ(job->state(), telemetry::download_job_t::state_complete);
        t.to = fiber::fiber_ref_t();
        // Again once complete: the file is there, nothing is fetched.
        EXPECT_EQ(hub.start_download("pic.png", channel.c_str(), 2, 3, nullptr, &me), job);
        EXPECT_EQ(t.opens, 1u);
        EXPECT_EQ(hub.download_jobs.size(), 1u);
        // A folder of another user is refused.
        base::peer_credential_t other = me;
        other.uid = me.uid + 1;
        telemetry::download_job_t* refused =
            hub.start_download("other.png", channel.c_str(), 2, 3, nullptr, &other);
        EXPECT_EQ(refused->state(), telemetry::download_job_t::state_failed);
        p.settle();
        EXPECT_EQ(states_of(p.got[mine]), (std::vector<uint32_t>{0, 2, 1, 4}))
            << "info, downloading, complete (the second start's info and present "
               "answers say complete too); refused at once";
        EXPECT_TRUE(p.got[elsewhere].empty());
        p.finish();
    });
    EXPECT_EQ(::test::read_file(channel + "/pic.png"), std::string(5000, 'p'));
    EXPECT_FALSE(::test::tree_of(folder).count("104/other.png"));
}

}  // namespace
}  // namespace service
