// Who may open the machine's settings window: polkit over a private
// dbus-daemon with the test standing in for polkit (it owns the name and
// answers CheckAuthorization from a script, recording the subject), and the
// service's check running off the main fiber with its verdict posted back.
#include "service/platform/admin_authority.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "service/hub/internal/admin_unlock.h"
#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

class private_bus_t {
public:
    private_bus_t() {
        ::test::write_file(
            dir_.file("bus.conf"),
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>custom</type><listen>unix:path=" +
                dir_.file("bus") +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        ::test::child_options_t options;
        options.capture_output = true;
        daemon_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{"/usr/bin/dbus-daemon",
                                     "--config-file=" + dir_.file("bus.conf"), "--nofork",
                                     "--print-address=1"},
            options);
        ready_ = !daemon_->read_line(::test::wait_ceiling_ms).empty();
    }
    bool running() const { return daemon_ && daemon_->started() && ready_; }
    std::string address() const { return "unix:path=" + dir_.file("bus"); }

private:
    ::test::temp_dir_t dir_;
    std::unique_ptr<::test::child_process_t> daemon_;
    bool ready_ = false;
};

// The stand-in polkit: answers each CheckAuthorization with the scripted
// (authorised, challenge) pair, or not at all when `silent`.
class fake_polkit_t {
public:
    struct seen_t {
        std::string kind;
        uint32_t pid = 0;
        uint64_t start_time = 0;
        int32_t uid = -1;
        std::string action;
        uint32_t flags = 0;
    };

    fake_polkit_t(const std::string& address, bool authorised, bool challenge, bool silent)
        : authorised_(authorised), challenge_(challenge), silent_(silent) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && dbus_bus_register(connection_, &error))
            owned_ = dbus_bus_request_name(connection_, "org.freedesktop.PolicyKit1",
                                           DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                           &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        dbus_error_free(&error);
        if (owned_)
            thread_ = std::thread([this] { serve(); });
    }
    ~fake_polkit_t() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool ok() const { return owned_; }
    std::vector<seen_t> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void serve() {
        while (!stop_) {
            dbus_connection_read_write(connection_, 20);
            while (DBusMessage* m = dbus_connection_pop_message(connection_)) {
                if (dbus_message_is_method_call(m, "org.freedesktop.PolicyKit1.Authority",
                                                "CheckAuthorization"))
                    answer(m);
                dbus_message_unref(m);
            }
        }
    }
    void answer(DBusMessage* m) {
        seen_t s;
        DBusMessageIter args, subject, details;
        dbus_message_iter_init(m, &args);
        dbus_message_iter_recurse(&args, &subject);
        const char* kind = nullptr;
        dbus_message_iter_get_basic(&subject, &kind);
        s.kind = kind;
        dbus_message_iter_next(&subject);
        dbus_message_iter_recurse(&subject, &details);
        while (dbus_message_iter_get_arg_type(&details) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry, variant;
            dbus_message_iter_recurse(&details, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &variant);
            const std::string k = key;
            if (k == "pid")
                dbus_message_iter_get_basic(&variant, &s.pid);
            else if (k == "start-time")
                dbus_message_iter_get_basic(&variant, &s.start_time);
            else if (k == "uid")
                dbus_message_iter_get_basic(&variant, &s.uid);
            dbus_message_iter_next(&details);
        }
        dbus_message_iter_next(&args);
        const char* action = nullptr;
        dbus_message_iter_get_basic(&args, &action);
        s.action = action;
        dbus_message_iter_next(&args);
        dbus_message_iter_next(&args);  // details a{ss}
        dbus_message_iter_get_basic(&args, &s.flags);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(s);
        }
        if (silent_)
            return;
        DBusMessage* reply = dbus_message_new_method_return(m);
        DBusMessageIter out, result, none;
        dbus_message_iter_init_append(reply, &out);
        dbus_message_iter_open_container(&out, DBUS_TYPE_STRUCT, nullptr, &result);
        dbus_bool_t a = authorised_, c = challenge_;
        dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &a);
        dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &c);
        dbus_message_iter_open_container(&result, DBUS_TYPE_ARRAY, "{ss}", &none);
        dbus_message_iter_close_container(&result, &none);
        dbus_message_iter_close_container(&out, &result);
        dbus_connection_send(connection_, reply, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(reply);
    }

    DBusConnection* connection_ = nullptr;
    bool owned_ = false;
    bool authorised_, challenge_, silent_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<seen_t> seen_;
};

TEST(polkit_authority_t, asks_about_the_kernels_process_and_reads_the_answer) {
    private_bus_t bus;
    if (!bus.running())
        GTEST_SKIP() << "dbus-daemon did not start";
    ::test::env_scope_t env("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    struct case_t {
        const char* name;
        bool authorised, challenge, silent;
        authority_answer_t expected;
    };
    const case_t cases[] = {
        {"yes", true, false, false, authority_answer_t::authorised},
        {"no", false, false, false, authority_answer_t::refused},
        {"no agent", false, true, false, authority_answer_t::challenge},
        {"no answer in time", false, false, true, authority_answer_t::failed},
    };
    admin_subject_t subject;
    subject.pid = getpid();
    subject.start_time = process_start_time(getpid());
    subject.uid = 4242;
    ASSERT_NE(subject.start_time, 0u);
    for (const case_t& c : cases) {
        fake_polkit_t polkit(bus.address(), c.authorised, c.challenge, c.silent);
        ASSERT_TRUE(polkit.ok()) << c.name;
        polkit_authority_t authority;
        EXPECT_EQ(int(authority.check(subject, c.silent ? 300 : 30000)), int(c.expected)) << c.name;
        const std::vector<fake_polkit_t::seen_t> seen = polkit.seen();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].kind, "unix-process");
        EXPECT_EQ(seen[0].pid, uint32_t(getpid()));
        EXPECT_EQ(seen[0].start_time, subject.start_time);
        EXPECT_EQ(seen[0].uid, 4242);
        EXPECT_EQ(seen[0].action, "org.freedesktop.policykit.exec");
        EXPECT_EQ(seen[0].flags, 1u);
    }
}

TEST(polkit_authority_t, without_a_bus_nothing_is_authorised) {
    ::test::env_scope_t env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    polkit_authority_t authority;
    admin_subject_t subject;
    subject.pid = getpid();
    EXPECT_EQ(int(authority.check(subject, 1000)), int(authority_answer_t::failed));
}

// Answers from the script; while held, a check blocks until release().
struct scripted_authority_t : admin_authority_t {
    authority_answer_t answer = authority_answer_t::authorised;
    std::atomic<int> asked{0};
    authority_answer_t check(const admin_subject_t&, uint32_t) override {
        ++asked;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return !held; });
        return answer;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

TEST(admin_unlock_t, the_check_runs_beside_the_main_fiber_and_posts_its_verdict) {
    auto authority = std::make_shared<scripted_authority_t>();
    authority->held = true;
    authority->answer = authority_answer_t::challenge;
    admin_unlock_t unlock(authority);
    admin_subject_t subject;
    subject.pid = getpid();
    subject.start_time = process_start_time(getpid());
    fiber::scheduler_t scheduler;
    std::vector<std::string> got;
    fiber::spawn(
        scheduler,
        [&] {
            ASSERT_TRUE(unlock.request(17, subject, fiber::current()));
            // A second request while the first is pending is refused.
            EXPECT_FALSE(unlock.request(3, subject, fiber::current()));
            // The fiber still runs: the check is elsewhere.
            got.push_back("served");
            authority->release();
            while (fiber::msg_ref_t m = fiber::receive(true)) {
                if (auto* v = fiber::msg_as<admin_verdict_msg_t>(m)) {
                    got.push_back(std::string(authority_answer_name(v->answer)) + " " +
                                  std::to_string(v->page));
                    break;
                }
            }
        },
        "main");
    scheduler.run();
    EXPECT_EQ(got, (std::vector<std::string>{"served", "challenge 17"}));
    EXPECT_EQ(authority->asked.load(), 1);
    // Gone processes and a service without an authority never ask.
    admin_subject_t gone;
    gone.pid = getpid();
    EXPECT_FALSE(unlock.request(17, gone, nullptr));
    admin_unlock_t nobody(nullptr);
    EXPECT_FALSE(nobody.request(17, subject, nullptr));
    EXPECT_EQ(authority->asked.load(), 1);
}

}  // namespace
}  // namespace service
