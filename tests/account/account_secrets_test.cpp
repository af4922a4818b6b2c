// What a call leaves of the passwords and tokens it carried: the callee's
// copies are zeroed before their memory goes, and a buffer the callee
// kept is left whole.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "account/account_module.h"
#include "tests/quiver/recording_apartment.h"

namespace account {
namespace {

using quiver::iface_ptr_t;

struct wiped_t {
    size_t size;
    bool zero;
};

std::mutex wiped_lock;
std::vector<wiped_t> wiped;

void note(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    bool zero = true;
    for (size_t i = 0; i < size; ++i)
        zero = zero && p[i] == 0;
    std::lock_guard<std::mutex> guard(wiped_lock);
    wiped.push_back({size, zero});
}

class observed_t {
public:
    observed_t() {
        std::lock_guard<std::mutex> guard(wiped_lock);
        wiped.clear();
        quiver::internal::set_wipe_observer(&note);
    }
    ~observed_t() { quiver::internal::set_wipe_observer(nullptr); }
    // The sizes of the regions zeroed so far; every one must be zero.
    std::vector<size_t> sizes() {
        std::lock_guard<std::mutex> guard(wiped_lock);
        std::vector<size_t> out;
        for (const wiped_t& w : wiped) {
            EXPECT_TRUE(w.zero) << "a region of " << w.size << " bytes was not zeroed";
            out.push_back(w.size);
        }
        return out;
    }
};

bool holds(const std::vector<size_t>& sizes, size_t size) {
    for (size_t s : sizes)
        if (s == size)
            return true;
    return false;
}

// Keeps the last token it was handed and what the password was.
class keeper_t final : public quiver::object_t<i_account_service_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_account_service_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_account_service_t*>(this));
        return nullptr;
    }
    void account_login(const base::string_t&, const base::string_t& password,
                       const listener_ptr_t&) override {
        seen_password = password.c_str();
    }
    void account_logout(const base::shared_buffer_t& token, const listener_ptr_t&) override {
        if (keep)
            kept = token;
    }
    void account_get_login_info(const base::shared_buffer_t&, const listener_ptr_t&) override {}
    void account_reset_password(const base::string_t&, const base::string_t&,
                                const listener_ptr_t&) override {}
    void account_register(const base::string_t&, const base::string_t&, const base::string_t&,
                          const base::string_t&, bool, const listener_ptr_t&) override {}
    void account_refresh_token(const listener_ptr_t&) override {}
    void quit() override {}

    std::string seen_password;
    bool keep = false;
    base::shared_buffer_t kept;
};

struct call_t {
    iface_ptr_t<quiver::test::recording_apartment_t<false>> apartment{
        new quiver::test::recording_apartment_t<false>()};
    iface_ptr_t<keeper_t> target{new keeper_t()};
    iface_ptr_t<i_account_service_t> proxy;
    call_t() {
        account_module_register();
        const quiver::rpc_stub_address_t stub = apartment->export_interface(
            static_cast<i_account_service_t*>(target.peek()), i_account_service_t::iid);
        proxy = quiver::query<i_account_service_t>(apartment->acquire_rpc_stub(stub, false));
    }
    ~call_t() { apartment->close(); }
};

TEST(account_secrets, the_callees_copy_of_a_password_is_zeroed_after_the_call) {
    observed_t observed;
    call_t c;
    c.proxy->account_login("ada", "s3cret-pw", {});
    EXPECT_EQ(c.target->seen_password, "s3cret-pw") << "the member had it during the call";
    const std::vector<size_t> sizes = observed.sizes();
    EXPECT_TRUE(holds(sizes, 9)) << "the password's 9 bytes";
    EXPECT_TRUE(holds(sizes, 3)) << "the login name's 3 bytes";
}

// Zeroing a block another holder still reads would corrupt its copy.
TEST(account_secrets, a_token_is_zeroed_unless_the_callee_kept_it) {
    const base::shared_buffer_t token = base::shared_buffer_t::from_bytes("tok-12345", 9);
    {
        observed_t observed;
        call_t c;
        c.proxy->account_logout(token, {});
        EXPECT_TRUE(holds(observed.sizes(), 9));
    }
    {
        observed_t observed;
        call_t c;
        c.target->keep = true;
        c.proxy->account_logout(token, {});
        EXPECT_FALSE(holds(observed.sizes(), 9));
        EXPECT_TRUE(c.target->kept == token) << "the kept copy still holds the token";
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.data()), token.size()), "tok-12345")
        << "the caller's own buffer is never touched";
}

// A record's token is wiped field by field; its texts are left alone.
TEST(account_secrets, records_wipe_their_token_and_lists_each_element) {
    observed_t observed;
    token_record_t record;
    record.token = base::shared_buffer_t::from_bytes("abcdef", 6);
    record.text_1 = "name";
    std::vector<token_record_t> list{record, record};
    list[1].token = base::shared_buffer_t::from_bytes("xy", 2);
    quiver::wipe_t<std::vector<token_record_t>>::wipe(list);
    const std::vector<size_t> sizes = observed.sizes();
    EXPECT_FALSE(holds(sizes, 6)) << "shared with `record`: kept";
    EXPECT_TRUE(holds(sizes, 2));
    EXPECT_TRUE(holds(sizes, 4)) << "the texts are strings: zeroed too";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.token.data()), 6), "abcdef");

    account_info_t info;
    info.token = base::shared_buffer_t::from_bytes("secret", 6);
    info.text_a = "ada";
    quiver::wipe_t<account_info_t>::wipe(info);
    EXPECT_EQ(info.token.data()[0], 0);
    EXPECT_STREQ(info.text_a.c_str(), "ada") << "only the token of the account record";
}

}  // namespace
}  // namespace account
