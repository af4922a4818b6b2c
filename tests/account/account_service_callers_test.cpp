// The account service object of one user called from another process:
// a caller running as neither that user nor root is refused before
// anything is sent; root is served.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "account/account_service.h"
#include "base/system/folders.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

constexpr uint32_t service_user = 1000;
constexpr uid_t nobody = 65534;

class heard_t final : public quiver::object_t<i_account_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_account_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_account_listener_t*>(this));
        return nullptr;
    }
    // The answer ends the caller's wait.
    void account_on_login(int32_t s, const token_record_t&) override {
        status = s;
        quiver::get_runtime()->quit();
    }
    void account_on_logout(int32_t) override {}
    void account_on_login_info(int32_t, const login_info_record_t&) override {}
    void account_on_reset_password(int32_t) override {}
    void account_on_register(int32_t) override {}
    void account_on_token_refresh(int32_t, const token_record_t&) override {}
    int32_t status = -1;
};

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// The child: waits for the go, becomes `uid`, signs in through the
// published service with a listener of its own and reports what the
// listener heard (-1: nothing within 10 s, -2: no service found).
[[noreturn]] void caller(int go, int report, uid_t uid) {
    char byte = 0;
    int32_t heard = -2;
    if (read(go, &byte, 1) == 1 && (uid == 0 || (setgid(uid) == 0 && setuid(uid) == 0))) {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        if (quiver::iface_ptr_t<i_account_service_t> service = find_account_service(service_user)) {
            quiver::iface_ptr_t<heard_t> listener(new heard_t());
            // Runs until the listener hears the answer, or 10 s pass.
            quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
            std::mutex mutex;
            std::condition_variable done;
            bool over = false;
            std::thread watchdog([&] {
                std::unique_lock lock(mutex);
                if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return over; }))
                    runtime->quit();
            });
            service->account_login("someone", "secret", listener_ptr_t(listener.peek()));
            // An answer during the call itself has already been heard.
            if (listener->status == -1)
                runtime->run();
            {
                std::lock_guard lock(mutex);
                over = true;
            }
            done.notify_one();
            watchdog.join();
            heard = listener->status;
        }
    }
    (void)!write(report, &heard, sizeof heard);
    _exit(0);
}

TEST(account_service_callers, another_users_process_is_refused_and_root_is_served) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop a caller to nobody";
    ::test::name_scope_t scope("qxac");
    ::test::temp_dir_t temp;
    base::set_custom_prefix(scope.text().c_str());
    base::set_temp_folder(temp.path().c_str());
    quiver::register_interproc_apartment();
    account_module_register();

    struct case_t {
        const char* name;
        uid_t uid;
        int32_t heard;
    };
    // The object is unbound: a caller let in hears offline (nothing could
    // be sent), a refused one invalid_credentials.
    const case_t cases[] = {
        {"nobody", nobody, status_invalid_credentials},
        {"root", 0, status_offline},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        int go[2], report[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(report), 0);
        // Forked before this side has a runtime: the child makes its own.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            close(report[0]);
            caller(go[0], report[1], c.uid);
        }
        close(go[0]);
        close(report[1]);
        int32_t heard = -3;
        {
            quiver::runtime_guard_t runtime(quiver::flag_interproc);
            quiver::iface_ptr_t<account_service_object_t> object(
                new account_service_object_t(service_user));
            ASSERT_TRUE(publish_account_service(
                service_user, quiver::iface_ptr_t<i_account_service_t>(object.peek())));
            ASSERT_EQ(write(go[1], "g", 1), 1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!readable(report[0], 1) && std::chrono::steady_clock::now() < until)
                quiver::get_runtime()->step();
            if (readable(report[0], 0)) {
                ASSERT_EQ(read(report[0], &heard, sizeof heard), ssize_t(sizeof heard));
            }
        }
        int exit_status = 0;
        waitpid(child, &exit_status, 0);
        close(go[1]);
        close(report[0]);
        EXPECT_EQ(heard, c.heard);
    }
    base::set_custom_prefix(nullptr);
    base::set_temp_folder("");
}

}  // namespace
}  // namespace account
