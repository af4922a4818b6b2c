// A session's chat end to end: a real quenlix-relay, two `quenlix
// --local-service` online at it, A's stand-in front end typing as a viewer
// (--collab) and B's stand-in backend playing B's local user (mode
// "collab"): a text typed on A reaches B and B's chat log of A, B's answer
// reaches A, and the log holds both under one header, readable by B's
// user alone.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

uint32_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode & 07777) : 0xFFFFFFFFu;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(chat_two_services, texts_cross_both_ways_and_bs_log_keeps_them) {
    ::test::temp_dir_t pipes;
    const std::string commands = pipes.file("commands");
    ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
    std::string documents;
    two_services_t s(false, false, false, "", "", 0, [&](side_t& side) {
        if (side.name() != "B")
            return;
        side.add_env("QX_STANDIN_MODE=collab");
        side.add_env("QX_STANDIN_COMMANDS=" + commands);
        // B's documents folder, as the desktop names it.
        documents = side.home() + "/Documents of B";
        ::mkdir(documents.c_str(), 0700);
        ::mkdir((side.home() + "/.config").c_str(), 0700);
        ::test::write_file(side.home() + "/.config/user-dirs.dirs",
                           "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
    });
    ASSERT_TRUE(s.ready());
    auto fe = start_frontend(s, false, {"--collab"});
    ASSERT_EQ(fe->wait_for("0x01 ", 60000).rfind("0x01 ", 0), 0u) << fe->lines() << s.traces();

    fe->write_line("say hello");
    const std::string log = documents + "/Quenlix/chat/" + std::to_string(s.a().id()) + ".txt";
    ASSERT_TRUE(::test::wait_until([&] {
        return ::test::read_file(log).find(std::to_string(s.a().id()) + ": hello") !=
               std::string::npos;
    })) << log
        << "\n"
        << fe->lines() << s.traces();

    {
        FILE* pipe = std::fopen(commands.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        std::fputs("say hi, A\n", pipe);
        std::fclose(pipe);
    }
    EXPECT_EQ(fe->wait_for("chat "), "chat hi, A") << fe->lines() << s.traces();
    ASSERT_TRUE(::test::wait_until(
        [&] { return ::test::read_file(log).find("me: hi, A") != std::string::npos; }));

    const std::string text = ::test::read_file(log);
    EXPECT_EQ(count_of(text, "------"), 2u) << "one header line: " << text;
    EXPECT_LT(text.find(": hello"), text.find("me: hi, A")) << text;
    // What the peer wrote is B's user's alone.
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(mode_of(documents + "/Quenlix/chat"), 0700u);
    EXPECT_EQ(mode_of(documents + "/Quenlix"), 0700u);
}

}  // namespace
}  // namespace service::two
