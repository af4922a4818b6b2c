// The account service object on its own: the status a result maps to,
// the ids it is published under, and what it does before it is bound.
#include "account/account_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/runtime.h"

namespace account {
namespace {

TEST(account_status_from_result, reads_the_code_alone_in_either_category) {
    const struct {
        uint32_t code;
        account_status_t status;
    } cases[] = {{1, status_success},
                 {4, status_timeout},
                 {8, status_email_in_use},
                 {31, status_auth_required},
                 {32, status_invalid_credentials},
                 {38, status_not_verified},
                 {39, status_weak_password},
                 {41, status_org_not_found},
                 {0, status_unknown},
                 {2, status_unknown},
                 {35, status_unknown},
                 {99, status_unknown}};
    for (const auto& c : cases)
        for (uint32_t category : {0u, 1u})
            EXPECT_EQ(account_status_from_result(result_t{category, c.code}), c.status)
                << category << "/" << c.code;
    EXPECT_STREQ(account_status_name(status_invalid_credentials), "invalid_credentials");
    EXPECT_STREQ(account_status_name(-1), "unknown");
    EXPECT_STREQ(account_status_name(10), "unknown");
}

TEST(account_service_object_id, derives_from_the_interface_id_and_wraps) {
    const quiver::iid_t base = iid_account_service;
    EXPECT_EQ(account_service_object_id(0xffffffffu), base);
    const quiver::iid_t id = account_service_object_id(1000);
    EXPECT_EQ(id.first, base.first + 1);
    EXPECT_EQ(id.second, base.second + 1000);
    EXPECT_NE(account_service_object_id(1000), account_info_cache_object_id(1000));
}

class heard_t : public quiver::object_t<i_account_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_account_listener_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<i_account_listener_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t s, const token_record_t&) override { add("login", s); }
    void account_on_logout(int32_t s) override { add("logout", s); }
    void account_on_login_info(int32_t s, const login_info_record_t&) override { add("info", s); }
    void account_on_reset_password(int32_t s) override { add("reset", s); }
    void account_on_register(int32_t s) override { add("register", s); }
    void account_on_token_refresh(int32_t s, const token_record_t&) override { add("refresh", s); }
    void add(const char* what, int32_t status) {
        lines.push_back(std::string(what) + " " + std::to_string(status));
    }
    std::vector<std::string> lines;
};

// Unbound, every operation says offline and sends nothing; the record is
// still written (signed out) where the operation writes one.
TEST(account_service_object_t, unbound_it_reports_offline_and_writes_signed_out) {
    account_info_t info;
    info.state = 1;
    info.text_a = "ada";
    info.token = base::shared_buffer_t::from_bytes("tok", 3);
    std::vector<uint32_t> lifetimes;
    account_service_env_t env;
    env.get_info = [&](account_info_t& out) {
        out = info;
        return true;
    };
    env.set_info = [&](const account_info_t& in, uint32_t lifetime_s) {
        info = in;
        lifetimes.push_back(lifetime_s);
    };
    quiver::iface_ptr_t<account_service_object_t> object(
        new account_service_object_t(1000, std::move(env)));
    EXPECT_FALSE(object->bound());
    quiver::iface_ptr_t<heard_t> heard(new heard_t());
    const listener_ptr_t listener(heard.peek());

    object->account_refresh_token(listener);
    EXPECT_EQ(info.state, 1u) << "an offline refresh keeps the account";
    object->account_get_login_info(info.token, listener);
    EXPECT_EQ(info.state, 1u);
    object->account_reset_password("ada", "", listener);
    object->account_register("bob", "pw", "", "", false, listener);
    object->account_login("ada", "pw", listener);
    EXPECT_TRUE(info.empty());
    object->account_logout({}, listener);
    object->account_login("ada", "pw", {});  // no listener: nobody told
    EXPECT_EQ(heard->lines, (std::vector<std::string>{"refresh 2", "info 2", "reset 2",
                                                      "register 2", "login 2", "logout 2"}));
    // Refresh and look-up write the record back as it was.
    EXPECT_EQ(lifetimes, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST(account_service_object_t, is_found_where_it_was_published) {
    EXPECT_FALSE(find_account_service(7)) << "no runtime: nothing";
    quiver::runtime_guard_t runtime;
    quiver::iface_ptr_t<account_service_object_t> object(new account_service_object_t(7));
    EXPECT_FALSE(find_account_service(7));
    // Without an inter-process apartment it is published only locally.
    EXPECT_FALSE(
        publish_account_service(7, quiver::iface_ptr_t<i_account_service_t>(object.peek())));
    quiver::iface_ptr_t<i_account_service_t> found = find_account_service(7);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.peek(), static_cast<i_account_service_t*>(object.peek()));
    EXPECT_FALSE(find_account_service(8));
}

}  // namespace
}  // namespace account
