// The quenlix-relay executable with --files and --updates on loopback: a
// service-side relay connection asks the update check for the newest build
// of a channel and a download job fetches the announced file (and a
// picture) into a folder, several chunks long and byte for byte; a name
// that would leave the folder writes nothing. Also the update list's
// lines as the relay reads them.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/scheduler.h"
#include "relay/relay_services.h"
#include "telemetry/update/download_job.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "vexnet/chunk_download.h"
#include "vexnet/relay_conn.h"

namespace relay {
namespace {

TEST(update_lines, parse_or_name_the_first_bad_line) {
    struct case_t {
        const char* what;
        const char* text;
        bool ok;
        size_t lines;
        size_t bad_line;
    };
    const case_t cases[] = {
        {"empty", "", true, 0, 0},
        {"comments and blanks", "# versions\n\n  \n", true, 0, 0},
        {"two lines, CRLF and tabs",
         "main 2 1 4 0 20260101120000 qx-1.4.bin\r\nbeta\t2\t1\t5\t0\t1\tb.bin", true, 2, 0},
        {"a field missing", "main 2 1 4 0 20260101120000\n", false, 0, 1},
        {"a field extra", "main 2 1 4 0 1 a.bin x\n", false, 0, 1},
        {"a platform above a byte", "main 256 1 4 0 1 a.bin\n", false, 0, 1},
        {"a minor above 16 bits", "main 2 1 65536 0 1 a.bin\n", false, 0, 1},
        {"a negative build", "main 2 1 4 0 -1 a.bin\n", false, 0, 1},
        {"a build above 64 bits", "main 2 1 4 0 18446744073709551616 a.bin\n", false, 0, 1},
        {"a file with a folder", "ok 2 1 1 1 1 a.bin\nmain 2 1 4 0 1 ../a.bin\n", false, 0, 2},
        {"a hidden file", "main 2 1 4 0 1 .a.bin\n", false, 0, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<update_line_t> lines;
        size_t bad = 99;
        EXPECT_EQ(parse_update_lines(c.text, lines, bad), c.ok);
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(bad, c.bad_line);
    }
    std::vector<update_line_t> lines;
    size_t bad = 0;
    ASSERT_TRUE(parse_update_lines("main 2 1 4 7 20260101120000 qx.bin\n", lines, bad));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, "main");
    EXPECT_EQ(lines[0].platform, 2u);
    EXPECT_EQ(lines[0].major, 1);
    EXPECT_EQ(lines[0].minor, 4);
    EXPECT_EQ(lines[0].patch, 7);
    EXPECT_EQ(lines[0].build, 20260101120000ull);
    EXPECT_EQ(lines[0].file, "qx.bin");
}

class relay_owner_t : public telemetry::download_owner_t {
public:
    explicit relay_owner_t(vexnet::relay_conn_t* relay) : relay_(relay) {}
    std::unique_ptr<vexnet::chunk_transport_t> transfer() override {
        return vexnet::make_relay_transport(relay_);
    }

private:
    vexnet::relay_conn_t* relay_;
};

TEST(quenlix_relay, announces_updates_and_serves_their_files_to_download_jobs) {
    ::test::temp_dir_t dir;
    const std::string files = dir.file("files");
    ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
    std::string build(16384 * 3 + 777, '\0');
    for (size_t i = 0; i < build.size(); ++i)
        build[i] = char(i * 13 + (i >> 10));
    ::test::write_file(files + "/qx-1.5.bin", build);
    ::test::write_file(files + "/pic.png", "not really a picture");
    ::test::write_file(dir.file("updates"),
                       "# channel platform major minor patch build file\n"
                       "main 2 1 4 0 20260101120000 qx-1.4.bin\n"
                       "main 2 1 5 0 20260201120000 qx-1.5.bin\n"
                       "main 3 9 9 9 20990101120000 other.bin\n"
                       "beta 2 2 0 0 20270101120000 beta.bin\n");
    relay_process_t relay(dir.file("state"), 0, {}, "127.0.0.1",
                          {"--files", files, "--updates", dir.file("updates")});
    ASSERT_NE(relay.port, 0);

    test::conn_fixture_t f(relay.port);
    f.trust_relay_ca(relay.ca);

    const std::string target = dir.file("downloads/next");
    test::while_online(f, [&](uint32_t) {
        base::string_t text;
        vexnet::update_version_t version;
        ASSERT_TRUE(f.conn->update_check("main", 2, text, version).succeeded());
        EXPECT_EQ(text, "qx-1.5.bin");
        EXPECT_EQ(version.major, 1);
        EXPECT_EQ(version.minor, 5);
        EXPECT_EQ(version.value, 20260201120000ull);
        base::string_t none;
        vexnet::update_version_t nothing;
        ASSERT_TRUE(f.conn->update_check("nightly", 2, none, nothing).succeeded());
        EXPECT_TRUE(none.empty()) << "no line: nothing newer";
        EXPECT_EQ(nothing.value, 0u);

        relay_owner_t owner(f.conn.get());
        struct case_t {
            const char* name;
            uint8_t state;
        };
        const case_t cases[] = {
            {"qx-1.5.bin", telemetry::download_job_t::state_complete},
            {"pic.png", telemetry::download_job_t::state_complete},
            {"../updates", telemetry::download_job_t::state_failed},
            {"missing.bin", telemetry::download_job_t::state_failed},
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            telemetry::download_job_t job(&owner, nullptr);
            job.start(c.name, target.c_str(), 1000, 3);
            EXPECT_TRUE(::test::fiber_wait_until([&] { return !job.is_downloading(); }));
            EXPECT_EQ(job.state(), c.state);
        }
    });
    EXPECT_TRUE(::test::read_file(target + "/qx-1.5.bin") == build);
    EXPECT_EQ(::test::read_file(target + "/pic.png"), "not really a picture");
    EXPECT_EQ(::test::tree_of(target).size(), 2u) << "only the two files, no part file";
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay
