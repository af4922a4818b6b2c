// The account module's calls between two processes: a forked process
// publishes one object behind the listener, service and cache interfaces;
// this process calls each row through the inter-process apartment and
// reads back what reached the members (the object hands its log out as
// its provider list).
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "account/account_module.h"
#include "base/system/folders.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace account {
namespace {

using quiver::iface_ptr_t;

constexpr quiver::iid_t target_id{0x5ac0, 1};

class target_t final
    : public quiver::object_t<i_account_listener_t, i_account_service_t, i_account_info_cache_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_account_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_account_listener_t*>(this));
        if (id == i_account_service_t::iid)
            return answer(static_cast<i_account_service_t*>(this));
        if (id == i_account_info_cache_t::iid)
            return answer(static_cast<i_account_info_cache_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t status, const token_record_t& token) override {
        add("on_login " + std::to_string(status) + " " +
            std::string(reinterpret_cast<const char*>(token.token.data()), token.token.size()) +
            token.text_2.c_str());
    }
    void account_on_logout(int32_t status) override { add("on_logout " + std::to_string(status)); }
    void account_on_login_info(int32_t status, const login_info_record_t& record) override {
        add("on_login_info " + std::to_string(status) + " " + std::to_string(record.state) +
            record.text_3.c_str());
    }
    void account_on_reset_password(int32_t) override {}
    void account_on_register(int32_t) override {}
    void account_on_token_refresh(int32_t, const token_record_t&) override {}
    void account_login(const base::string_t& name, const base::string_t& password,
                       const listener_ptr_t& listener) override {
        add(std::string("login ") + name.c_str() + " " + password.c_str());
        if (listener) {
            token_record_t record;
            record.token = base::shared_buffer_t::from_bytes("tk", 2);
            record.text_2 = "ada";
            listener->account_on_login(0, record);
        }
    }
    void account_logout(const base::shared_buffer_t&, const listener_ptr_t&) override {}
    void account_get_login_info(const base::shared_buffer_t&, const listener_ptr_t&) override {}
    void account_reset_password(const base::string_t&, const base::string_t&,
                                const listener_ptr_t&) override {}
    void account_register(const base::string_t& login_name, const base::string_t& password,
                          const base::string_t& text_1, const base::string_t& text_2, bool flag,
                          const listener_ptr_t& listener) override {
        add(std::string("register ") + login_name.c_str() + password.c_str() + text_1.c_str() +
            text_2.c_str() + (flag ? " 1" : " 0"));
        if (listener)
            listener->account_on_logout(7);
    }
    void account_refresh_token(const listener_ptr_t& listener) override {
        add(listener ? "refresh listener" : "refresh none");
    }
    void quit() override { add("quit"); }
    account_info_t get_account_info() override { return info; }
    void set_account_info(const account_info_t& value) override { info = value; }
    std::vector<uint8_t> get_auth_methods() override { return methods; }
    void set_auth_methods(const std::vector<uint8_t>& value) override { methods = value; }
    // The log so far, emptied.
    std::vector<base::string_t> get_oauth_providers() override {
        base::string_t text(log.c_str());
        log.clear();
        return {text};
    }
    void set_oauth_providers(const std::vector<base::string_t>&) override {}

    void add(const std::string& line) { log += line + ";"; }
    std::string log;
    account_info_t info;
    std::vector<uint8_t> methods;
};

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// The child: publishes the target, says so, and serves until this side
// closes the pipe.
[[noreturn]] void serve(int ready, int until_closed) {
    {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        account_module_register();
        iface_ptr_t<target_t> target(new target_t());
        auto storage = quiver::query<quiver::i_interproc_apartment_t>(
            quiver::get_runtime()->get_interproc_object_storage());
        const bool published =
            storage && storage->set_object(target_id, i_account_service_t::iid,
                                           iface_ptr_t<quiver::i_base_t>(
                                               static_cast<i_account_service_t*>(target.peek())));
        const char byte = published ? 'y' : 'n';
        (void)!write(ready, &byte, 1);
        while (!readable(until_closed, 1))
            quiver::get_runtime()->step();
        if (storage)
            storage->unset_object(target_id);
    }
    _exit(0);
}

class account_families_ipc_t : public ::testing::Test {
protected:
    void SetUp() override {
        base::set_custom_prefix(scope_.text().c_str());
        base::set_temp_folder(temp_.path().c_str());
        quiver::register_interproc_apartment();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(stop_), 0);
        // Forked before this side has a runtime: the child makes its own.
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            close(ready[0]);
            close(stop_[1]);
            serve(ready[1], stop_[0]);
        }
        close(ready[1]);
        close(stop_[0]);
        char byte = 0;
        ASSERT_TRUE(readable(ready[0], int(::test::wait_ceiling_ms)));
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        ASSERT_EQ(byte, 'y');
        runtime_.emplace(quiver::flag_interproc);
        account_module_register();
        auto storage = quiver::query<quiver::i_interproc_apartment_t>(
            quiver::get_runtime()->get_interproc_object_storage());
        ASSERT_TRUE(storage);
        service_ = quiver::query<i_account_service_t>(storage->get_object(target_id));
        ASSERT_TRUE(service_);
        cache_ = quiver::query<i_account_info_cache_t>(service_);
        listener_ = quiver::query<i_account_listener_t>(service_);
        ASSERT_TRUE(cache_ && listener_);
    }
    void TearDown() override {
        service_.clear();
        cache_.clear();
        listener_.clear();
        runtime_.reset();
        if (child_ > 0) {
            close(stop_[1]);
            int status = 0;
            waitpid(child_, &status, 0);
        }
        base::set_custom_prefix(nullptr);
        base::set_temp_folder("");
    }

    // What reached the child's members since the last look, waiting for
    // posted calls (and stepping for the calls back).
    std::string reached(const std::string& expected) {
        std::string log;
        (void)::test::wait_until([&] {
            quiver::get_runtime()->step();
            const std::vector<base::string_t> lines = cache_->get_oauth_providers();
            if (!lines.empty())
                log += lines[0].c_str();
            return log == expected;
        });
        return log;
    }

    ::test::name_scope_t scope_{"qxaf"};
    ::test::temp_dir_t temp_;
    int stop_[2] = {-1, -1};
    pid_t child_ = -1;
    std::optional<quiver::runtime_guard_t> runtime_;
    iface_ptr_t<i_account_service_t> service_;
    iface_ptr_t<i_account_info_cache_t> cache_;
    iface_ptr_t<i_account_listener_t> listener_;
};

// Heard on this side through a listener reference that crossed.
class heard_t final : public quiver::object_t<i_account_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_account_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_account_listener_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t s, const token_record_t& t) override {
        log += "on_login " + std::to_string(s) + " " + std::to_string(t.token.size()) +
               t.text_2.c_str() + ";";
    }
    void account_on_logout(int32_t s) override { log += "on_logout " + std::to_string(s) + ";"; }
    void account_on_login_info(int32_t, const login_info_record_t&) override {}
    void account_on_reset_password(int32_t) override {}
    void account_on_register(int32_t) override {}
    void account_on_token_refresh(int32_t, const token_record_t&) override {}
    std::string log;
};

TEST_F(account_families_ipc_t, each_row_reaches_its_member_in_the_other_process) {
    iface_ptr_t<heard_t> heard(new heard_t());
    const listener_ptr_t mine(static_cast<i_account_listener_t*>(heard.peek()));
    token_record_t token;
    token.token = base::shared_buffer_t::from_bytes("t", 1);
    token.text_2 = "x";
    login_info_record_t info_record;
    info_record.state = 2;
    info_record.text_3 = "z";

    const struct {
        const char* name;
        std::function<void()> call;
        const char* reached;
        const char* heard;
    } rows[] = {
        {"account_register: four strings, a byte, the listener",
         [&] { service_->account_register("a", "", "bc", "d", true, mine); }, "register abcd 1;",
         "on_logout 7;"},
        {"account_login: the listener hears the token record",
         [&] { service_->account_login("ada", "pw", mine); }, "login ada pw;", "on_login 0 2ada;"},
        {"quit: the handle alone", [&] { service_->quit(); }, "quit;", ""},
        {"account_refresh_token: the listener alone",
         [&] { service_->account_refresh_token(mine); }, "refresh listener;", ""},
        {"account_refresh_token: no listener", [&] { service_->account_refresh_token({}); },
         "refresh none;", ""},
        {"account_on_login: status and token record",
         [&] { listener_->account_on_login(4, token); }, "on_login 4 tx;", ""},
        {"account_on_login_info: status and the nested record",
         [&] { listener_->account_on_login_info(9, info_record); }, "on_login_info 9 2z;", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        heard->log.clear();
        row.call();
        EXPECT_EQ(reached(row.reached), row.reached);
        if (*row.heard) {
            EXPECT_TRUE(::test::wait_until([&] {
                quiver::get_runtime()->step();
                return heard->log == row.heard;
            })) << heard->log;
        }
    }
}

TEST_F(account_families_ipc_t, cache_results_cross_with_their_counts_and_records) {
    EXPECT_TRUE(cache_->get_auth_methods().empty()) << "count 0";
    cache_->set_auth_methods({1, 3, 23});
    EXPECT_EQ(cache_->get_auth_methods(), (std::vector<uint8_t>{1, 3, 23}));

    account_info_t info;
    info.state = 1;
    info.flags = 0x0102030405060708ull;
    info.text_a = "ada";
    info.token = base::shared_buffer_t::from_bytes("\x00\xff token", 8);
    info.text_g = "last";
    cache_->set_account_info(info);
    const account_info_t back = cache_->get_account_info();
    EXPECT_EQ(back.state, 1u);
    EXPECT_EQ(back.flags, info.flags);
    EXPECT_STREQ(back.text_a.c_str(), "ada");
    EXPECT_TRUE(back.token == info.token);
    EXPECT_STREQ(back.text_g.c_str(), "last");
    EXPECT_TRUE(back.organisation.empty());
}

}  // namespace
}  // namespace account
