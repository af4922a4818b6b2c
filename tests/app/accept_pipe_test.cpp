#include "app/accept_pipe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace app {
namespace {

TEST(accept_pipe, answer_lines) {
    struct row_t {
        const char* line;
        bool valid;
        uint32_t number;
        bool accept;
    };
    const row_t rows[] = {
        {"accept 1", true, 1, true},
        {"refuse 4294967295", true, 4294967295u, false},
        {"accept 0", false, 0, false},           // sessions count from 1
        {"accept 4294967296", false, 0, false},  // beyond the number range
        {"accept 99999999999", false, 0, false},
        {"accept", false, 0, false},
        {"accept ", false, 0, false},
        {"accept -1", false, 0, false},
        {"accept 1 ", false, 0, false},
        {"accept  1", false, 0, false},
        {"Accept 1", false, 0, false},
        {"accept 1x", false, 0, false},
        {"", false, 0, false},
    };
    for (const row_t& row : rows) {
        uint32_t number = 0;
        bool accept = false;
        EXPECT_EQ(accept_pipe_t::parse_answer(row.line, number, accept), row.valid) << row.line;
        if (row.valid) {
            EXPECT_EQ(number, row.number) << row.line;
            EXPECT_EQ(accept, row.accept) << row.line;
        }
    }
}

class env_scope_t {
public:
    explicit env_scope_t(const std::string& value) { setenv("QX_ACCEPT_PIPE", value.c_str(), 1); }
    ~env_scope_t() { unsetenv("QX_ACCEPT_PIPE"); }
};

// Whoever writes the FIFO admits peers: only a FIFO of this user that no
// one else may write is taken.
TEST(accept_pipe, takes_only_a_private_fifo_of_its_own_user) {
    ::test::temp_dir_t folder;
    const std::string answers = folder.file("answers");
    const auto nothing = [](uint32_t, bool) {};
    {
        env_scope_t env(folder.path());
        EXPECT_EQ(accept_pipe_t::from_environment(nothing), nullptr) << "no FIFO";
        ::test::write_file(answers, "accept 1\n");
        EXPECT_EQ(accept_pipe_t::from_environment(nothing), nullptr) << "a plain file";
        ASSERT_EQ(unlink(answers.c_str()), 0);
        ASSERT_EQ(mkfifo(answers.c_str(), 0600), 0);
        ASSERT_EQ(chmod(answers.c_str(), 0622), 0);
        EXPECT_EQ(accept_pipe_t::from_environment(nothing), nullptr) << "others may write";
        ASSERT_EQ(chmod(answers.c_str(), 0600), 0);
        EXPECT_NE(accept_pipe_t::from_environment(nothing), nullptr);
    }
    // A link to the FIFO is not followed.
    ::test::temp_dir_t other;
    ASSERT_EQ(symlink(answers.c_str(), other.file("answers").c_str()), 0);
    env_scope_t env(other.path());
    EXPECT_EQ(accept_pipe_t::from_environment(nothing), nullptr);
    unsetenv("QX_ACCEPT_PIPE");
    EXPECT_EQ(accept_pipe_t::from_environment(nothing), nullptr) << "no folder";
}

class no_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t&, base::string_t&, uint8_t*,
                  void*) const override {
        return false;
    }
};

class session_t : public service::backend_session_t {
public:
    explicit session_t(uint32_t id) : id_(id) {}
    service::peer_descriptor_t first_descriptor() const override { return {id_, "peer", ""}; }
    service::peer_descriptor_t second_descriptor() const override { return {}; }
    uint32_t flag_word() const override { return 0; }
    uint64_t elapsed_time(uint64_t, uint64_t) const override { return 0; }
    uint64_t item_value() const override { return 0; }
    void end_session(const result_t&) override {}

private:
    uint32_t id_;
};

class chat_t : public service::session_chat_t {
public:
    void add_status_line(uint32_t, uint32_t, const base::string_t&, bool) override {}
    void add_received(const base::string_t&) override {}
    void add_sent(const base::string_t&) override {}
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override { return {}; }
    void bind(service::backend_session_t*) override {}
    void attach() override {}
    void detach() override {}
};

// Each shown session is announced once; answers come back in order, even
// when a line arrives in pieces, and other lines are dropped.
TEST(accept_pipe, announces_shown_sessions_once_and_passes_answers_on) {
    ::test::temp_dir_t folder;
    ASSERT_EQ(mkfifo(folder.file("answers").c_str(), 0600), 0);
    std::mutex mutex;
    std::vector<std::pair<uint32_t, bool>> answers;
    std::unique_ptr<accept_pipe_t> pipe;
    {
        env_scope_t env(folder.path());
        pipe = accept_pipe_t::from_environment([&](uint32_t number, bool accept) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.emplace_back(number, accept);
        });
    }
    ASSERT_NE(pipe, nullptr);
    pipe->start();

    no_store_t store;
    chat_t chat;
    session_t first(1001), second(1002), unwatched(1003);
    base::ref_ptr_t<service::accept_item_t> a(
        new service::accept_item_t(store, &first, chat, pipe.get()));
    base::ref_ptr_t<service::accept_item_t> b(
        new service::accept_item_t(store, &second, chat, pipe.get()));
    base::ref_ptr_t<service::accept_item_t> c(
        new service::accept_item_t(store, &unwatched, chat, pipe.get()));
    pipe->watch(*a, 7);
    pipe->watch(*b, 8);
    a->on_session_event(service::session_event_request, false);
    a->on_session_event(service::session_event_request_again, false);
    c->on_session_event(service::session_event_request, false);
    b->on_session_event(service::session_event_request, false);
    b->on_session_event(service::session_event_started, false);
    EXPECT_EQ(::test::read_file(folder.file("requests")), "waiting 7 1001\nwaiting 8 1002\n");
    pipe->forget(*a);
    pipe->forget(*b);

    const int fd = open(folder.file("answers").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string long_line(1000, 'a');
    for (const std::string& piece : {std::string("acc"), std::string("ept 7\nnonsense 3\n"),
                                     long_line + " 9\n", std::string("refuse 8\n")})
        ASSERT_EQ(write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
    close(fd);
    EXPECT_TRUE(::test::wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.size() >= 2;
    }));
    pipe.reset();  // joins the reader: nothing more comes
    EXPECT_EQ(answers, (std::vector<std::pair<uint32_t, bool>>{{7, true}, {8, false}}));
}

}  // namespace
}  // namespace app
