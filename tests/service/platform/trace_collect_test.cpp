// Trace collection: the folder's name, where each file lands, what is
// copied and refused, the requester's rights, and the tray's notice.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ipc/service_packets.h"
#include "service/hub/hub_packets.h"
#include "service/platform/trace_collect.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool present(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The names in `folder`, "." and ".." left out.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(trace_collect, folder_name_has_a_seventeen_digit_stamp) {
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    EXPECT_STREQ(trace_folder_name(t, 89).c_str(), "Quenlix_Traces_20260304050607089");
}

TEST(trace_collect, a_file_lands_under_its_last_path_part) {
    const struct {
        const char* file;
        const char* target;
    } rows[] = {
        {"/home/u/.local/qx/frontend.trace", "/d/F/frontend.trace"},
        {"frontend.trace", "/d/F/frontend.trace"},
        {"a/b", "/d/F/b"},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(trace_copy_target("/d/F", r.file).c_str(), r.target) << r.file;
}

TEST(trace_collect, copies_the_requesters_file_and_the_services_own) {
    ::test::temp_dir_t dir;
    write_file(dir.file("gui.trace"), "gui lines\n");
    write_file(dir.file("service.trace"), "service lines\n");
    trace_plan_t plan;
    plan.trace_file = dir.file("gui.trace").c_str();
    plan.destination = dir.path().c_str();
    plan.folder = dir.file("F").c_str();
    plan.own_trace = dir.file("service.trace").c_str();
    trace_outcome_t out = collect_traces(plan);
    EXPECT_EQ(out.stage, trace_outcome_t::collected);
    EXPECT_TRUE(out.folder_exists);
    EXPECT_EQ(out.trace_error, 0);
    EXPECT_EQ(out.own_error, 0);
    EXPECT_EQ(names_in(dir.file("F")), (std::vector<std::string>{"gui.trace", "service.trace"}));
    EXPECT_EQ(read_file(dir.file("F/service.trace")), "service lines\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file("F").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The service's own file named by the requester is copied once.
    plan.folder = dir.file("G").c_str();
    plan.trace_file = plan.own_trace;
    out = collect_traces(plan);
    EXPECT_FALSE(out.own_copied);
    EXPECT_EQ(names_in(dir.file("G")), (std::vector<std::string>{"service.trace"}));
}

TEST(trace_collect, missing_paths_and_links_are_refused) {
    ::test::temp_dir_t dir;
    write_file(dir.file("gui.trace"), "x");
    ASSERT_EQ(symlink(dir.file("gui.trace").c_str(), dir.file("link.trace").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("dest").c_str(), 0755), 0);
    const struct {
        const char* what;
        std::string trace_file;
        std::string destination;
        trace_outcome_t::stage_t stage;
    } rows[] = {
        {"no trace file", dir.file("none.trace"), dir.file("dest"), trace_outcome_t::no_trace_file},
        {"no destination", dir.file("gui.trace"), dir.file("nowhere"),
         trace_outcome_t::no_destination},
    };
    for (const auto& r : rows) {
        trace_plan_t plan;
        plan.trace_file = r.trace_file.c_str();
        plan.destination = r.destination.c_str();
        plan.folder = (r.destination + "/F").c_str();
        EXPECT_EQ(collect_traces(plan).stage, r.stage) << r.what;
        EXPECT_TRUE(names_in(dir.file("dest")).empty()) << r.what << ": nothing created";
    }
    // A link is not followed; the collection goes on with the other copy.
    trace_plan_t plan;
    plan.trace_file = dir.file("link.trace").c_str();
    plan.destination = dir.file("dest").c_str();
    plan.folder = dir.file("dest/F").c_str();
    plan.own_trace = dir.file("gui.trace").c_str();
    const trace_outcome_t out = collect_traces(plan);
    EXPECT_EQ(out.stage, trace_outcome_t::collected);
    EXPECT_EQ(out.trace_error, ELOOP);
    EXPECT_EQ(names_in(dir.file("dest/F")), (std::vector<std::string>{"gui.trace"}));
}

TEST(trace_collect, runs_with_the_requesters_rights) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the collection is dropped to the user nobody";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ::test::temp_dir_t dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    write_file(dir.file("secret"), "root only", 0600);
    write_file(dir.file("open.trace"), "anyone", 0644);
    ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("roots").c_str(), 0755), 0);
    trace_plan_t plan;
    plan.drop = true;
    plan.uid = nobody->pw_uid;
    plan.gid = nobody->pw_gid;

    plan.trace_file = dir.file("secret").c_str();
    plan.destination = dir.file("shared").c_str();
    plan.folder = dir.file("shared/F").c_str();
    trace_outcome_t out = collect_traces(plan);
    EXPECT_EQ(out.stage, trace_outcome_t::collected);
    EXPECT_EQ(out.trace_error, EACCES);
    EXPECT_FALSE(present(dir.file("shared/F/secret"))) << "a root-only file is not copied";
    struct stat st;
    ASSERT_EQ(stat(dir.file("shared/F").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << "the folder belongs to the requester";

    plan.trace_file = dir.file("open.trace").c_str();
    plan.destination = dir.file("roots").c_str();
    plan.folder = dir.file("roots/F").c_str();
    out = collect_traces(plan);
    EXPECT_EQ(out.stage, trace_outcome_t::no_folder);
    EXPECT_EQ(out.folder_error, EACCES);
    EXPECT_TRUE(names_in(dir.file("roots")).empty());
}

TEST(trace_collect, the_tray_learns_where_the_folder_is) {
    ::test::temp_dir_t dir;
    write_file(dir.file("gui.trace"), "gui lines\n");
    test::one_process_t service("trcol", ipc::process_kind_t::frontend);
    test::row_t tray_row(service.names, ipc::process_kind_t::control);
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        auto tray = test::greeted_client(service.names, tray_row);
        ipc::svc_text_pair_pkt_t request;
        request.first = dir.file("gui.trace").c_str();
        request.second = dir.path().c_str();
        viewer->send(request);
        const test::arrived_t notice = tray->next();
        ASSERT_EQ(notice.type, ipc_pkt_1d_t::type_code);
        const std::vector<std::string> made = names_in(dir.path());
        ASSERT_EQ(made.size(), 2u);
        const std::string folder = made[0];
        ASSERT_EQ(folder.rfind("Quenlix_Traces_", 0), 0u) << folder;
        EXPECT_EQ(folder.size(), strlen("Quenlix_Traces_") + 17);
        EXPECT_EQ(notice.body,
                  test::body_of(ipc_pkt_1d_t(6, (dir.path() + "/" + folder).c_str(), 0)));
        EXPECT_EQ(read_file(dir.path() + "/" + folder + "/gui.trace"), "gui lines\n");
        EXPECT_TRUE(viewer->types().empty()) << "the requester is not answered";

        // A destination that does not exist: a log line and no notice.
        request.second = dir.file("missing").c_str();
        viewer->send(request);
        EXPECT_TRUE(tray->types().empty());
        EXPECT_TRUE(service.trace.contains("does not exist"));
    });
}

}  // namespace
}  // namespace service
