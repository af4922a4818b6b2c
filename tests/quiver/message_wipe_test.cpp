// What calls leave of the passwords and tokens they carried in the message
// blocks the process keeps for later messages: nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "quiver/inproc_apartment.h"
#include "quiver/message.h"
#include "quiver/module.h"
#include "quiver/runtime.h"

namespace wipe_sample {

class i_signin_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid{0x5a0002, 1};
    virtual bool sign_in(const base::string_t& name, const base::string_t& password) = 0;
    virtual void remember(const base::string_t& password) = 0;
    virtual base::string_t token() = 0;
};

QX_METHOD(sign_in_m, &i_signin_t::sign_in, send, 0x5a0002, 0x11,
          "wipe_sample::i_signin_t::sign_in");
QX_METHOD(remember_m, &i_signin_t::remember, post, 0x5a0002, 0x12,
          "wipe_sample::i_signin_t::remember");
QX_METHOD(token_m, &i_signin_t::token, send, 0x5a0002, 0x13, "wipe_sample::i_signin_t::token");

class signin_proxy_t final : public quiver::rpc_proxy_t<i_signin_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    bool sign_in(const base::string_t& name, const base::string_t& password) override {
        return call<sign_in_m>(name, password);
    }
    void remember(const base::string_t& password) override { call<remember_m>(password); }
    base::string_t token() override { return call<token_m>(); }
};

using signin_family_t = quiver::interface_family_t<signin_proxy_t, sign_in_m, remember_m, token_m>;

constexpr const char* password = "pw-Zq81!xk-secret";
constexpr const char* token_text = "tok-77Hq-issued";

class signin_object_t final : public quiver::object_t<i_signin_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_signin_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_signin_t*>(this));
        return nullptr;
    }
    bool sign_in(const base::string_t& name, const base::string_t& given) override {
        return std::strcmp(name.c_str(), "ada") == 0 && std::strcmp(given.c_str(), password) == 0;
    }
    void remember(const base::string_t& given) override {
        if (std::strcmp(given.c_str(), password) == 0)
            ++remembered;
    }
    base::string_t token() override { return token_text; }

    std::atomic<int> remembered{0};
};

}  // namespace wipe_sample

namespace quiver {
namespace {

constexpr iid_t signin_key{0x5a0002, 0x100};

bool holds_text(const uint8_t* bytes, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i + n <= size; ++i)
        if (std::memcmp(bytes + i, text, n) == 0)
            return true;
    return false;
}

// Takes every block the process keeps for messages (this thread's and the
// shared store; a thread's own go to the store when it ends): how many,
// and how many hold `text` anywhere in their bytes.
struct kept_scan_t {
    size_t blocks = 0;
    size_t holding = 0;
};
kept_scan_t take_kept_blocks(const char* text) {
    kept_scan_t scan;
    for (;;) {
        base::shared_buffer_t block = take_message_block();
        if (!block.has_storage())
            return scan;
        ++scan.blocks;
        if (holds_text(block.data(), block.size(), text))
            ++scan.holding;
    }
}

// A thread that publishes a sign-in object and serves until told to quit;
// when it ends, its kept blocks join the shared store.
class signin_server_t {
public:
    signin_server_t() {
        thread_ = std::thread([this] {
            runtime_guard_t guard;
            iface_ptr_t<i_runtime_t> runtime = get_runtime();
            auto storage = query<i_inproc_apartment_t>(runtime->get_inproc_object_storage());
            object = iface_ptr_t<wipe_sample::signin_object_t>(new wipe_sample::signin_object_t());
            storage->set_object(
                signin_key, wipe_sample::i_signin_t::iid,
                iface_ptr_t<i_base_t>(static_cast<wipe_sample::i_signin_t*>(object.peek())));
            runtime_.reset(runtime.peek());
            ready_ = true;
            runtime->run();
            storage->unset_object(signin_key);
        });
        while (!ready_)
            std::this_thread::yield();
    }
    ~signin_server_t() { stop(); }
    void stop() {
        if (!thread_.joinable())
            return;
        runtime_.load()->quit();
        thread_.join();
        runtime_.clear();
    }

    iface_ptr_t<wipe_sample::signin_object_t> object;

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    iface_ptr_t<i_runtime_t> runtime_;
};

// Requests (sent and posted) carrying a password and replies carrying a
// token cross threads in kept blocks; afterwards none of the blocks the
// process keeps holds either, while the blocks are still kept for reuse.
TEST(message_wipe_test, no_kept_block_holds_a_password_or_token_after_the_calls) {
    wipe_sample::signin_family_t::register_factories();
    take_kept_blocks("");  // a clean start: blocks of earlier tests go
    signin_server_t server;
    {
        runtime_guard_t guard;
        iface_ptr_t<wipe_sample::i_signin_t> remote = query<wipe_sample::i_signin_t>(
            query<i_inproc_apartment_t>(get_runtime()->get_inproc_object_storage())
                ->get_object(signin_key));
        ASSERT_TRUE(remote);
        for (int round = 0; round < 8; ++round) {
            EXPECT_TRUE(remote->sign_in("ada", wipe_sample::password));
            remote->remember(wipe_sample::password);
            EXPECT_STREQ(remote->token().c_str(), wipe_sample::token_text);
        }
        remote.clear();
    }
    EXPECT_EQ(server.object->remembered.load(), 8) << "every posted call was served";
    server.object.clear();
    server.stop();

    const kept_scan_t with_password = take_kept_blocks(wipe_sample::password);
    EXPECT_GT(with_password.blocks, 0u) << "the calls' blocks are kept for reuse";
    EXPECT_EQ(with_password.holding, 0u) << "a kept block still holds the password";
    EXPECT_EQ(take_kept_blocks(wipe_sample::token_text).holding, 0u);
}

std::string text_of(const base::shared_buffer_t& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// A block another holder still reads is left whole for it; a block held
// alone and kept for reuse comes back zeroed.
TEST(message_wipe_test, wipe_message_spares_shared_blocks_and_kept_ones_come_back_zeroed) {
    base::shared_buffer_t message = base::shared_buffer_t::from_bytes("secret-one", 10);
    const base::shared_buffer_t other = message;
    wipe_message(message);
    EXPECT_FALSE(message.has_storage());
    EXPECT_EQ(text_of(other), "secret-one");

    take_kept_blocks("");
    base::shared_buffer_t whole(write_buffer_t::initial_bytes);
    std::memset(whole.data(), 'x', whole.size());
    std::memcpy(whole.data() + 100, "secret-two", 10);
    base::buffer_block_t* block = whole.block();
    base::shared_buffer_t view = whole.slice_range(100, 4);  // the part a message covered
    whole.reset();
    recycle_message_block(view);
    EXPECT_FALSE(view.has_storage());
    base::shared_buffer_t again = take_message_block();
    ASSERT_EQ(again.block(), block) << "kept for the next message";
    ASSERT_EQ(again.size(), write_buffer_t::initial_bytes);
    for (uint32_t i = 0; i < again.size(); ++i)
        ASSERT_EQ(again.data()[i], 0) << "byte " << i << " of the kept block";
}

}  // namespace
}  // namespace quiver
