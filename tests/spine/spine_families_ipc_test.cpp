// The plug-in host module's calls between two processes: a forked process
// publishes one object behind several plug-in host interfaces; this
// process calls rows through the inter-process apartment and reads back
// what reached the members (the object hands its log out as config_get's
// answer), and hears the calls back on callbacks it passed.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "spine/spine.h"
#include "spine/spine_module.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace spine {
namespace {

using quiver::iface_ptr_t;
using quiver::iid_t;

constexpr iid_t target_id{0x5ac1, 1};

class target_t final
    : public quiver::object_t<i_config_service_t, i_version_service_t, i_user_info_service_t,
                              i_chat_service_t, i_meeting_service_t, i_navigation_service_t> {
public:
    quiver::i_base_t* query_interface(const iid_t& id) override {
        if (id == i_config_service_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_config_service_t*>(this));
        if (id == i_version_service_t::iid)
            return answer(static_cast<i_version_service_t*>(this));
        if (id == i_user_info_service_t::iid)
            return answer(static_cast<i_user_info_service_t*>(this));
        if (id == i_chat_service_t::iid)
            return answer(static_cast<i_chat_service_t*>(this));
        if (id == i_meeting_service_t::iid)
            return answer(static_cast<i_meeting_service_t*>(this));
        if (id == i_navigation_service_t::iid || id == i_simple_navigation_service_t::iid)
            return answer(static_cast<i_navigation_service_t*>(this));
        return nullptr;
    }
    // The log so far, emptied.
    base::string_t config_get(const base::string_t&) override {
        base::string_t text(log.c_str());
        log.clear();
        return text;
    }
    void config_set(int32_t scope, const base::string_t& key,
                    const base::string_t& value) override {
        add("config_set " + std::to_string(scope) + key.c_str() + value.c_str());
    }
    version_t version_get_current(const base::string_t& c) override {
        add(std::string("version_get ") + c.c_str());
        return version_t{1, 2, 3};
    }
    void version_set_current(const base::string_t&, const version_t&) override {}
    std::vector<base::string_t> get_all_components() override { return {"a", "b", "c"}; }
    using user_cb_t = iface_ptr_t<i_user_info_service_callback_t>;
    void user_info_register(const base::string_t&, const base::shared_buffer_t&,
                            const user_cb_t&) override {}
    void user_info_get(const user_cb_t& cb) override {
        add("user_get");
        if (cb) {
            user_info_t info;
            info.id = 5;
            info.names.second = "lovelace";
            info.data = base::shared_buffer_t::from_bytes("\x01\x02", 2);
            cb->user_info_callback_receive(info, 1);
        }
    }
    void user_info_get(uint64_t id, const user_cb_t&) override {
        add("user_get " + std::to_string(id));
    }
    void user_info_update(const user_info_t&) override {}
    void user_info_remove_callback(const user_cb_t&) override {}
    using chat_cb_t = iface_ptr_t<i_chat_service_callback_t>;
    void chat_reconnect_server(const chat_cb_t&) override {}
    void chat_create_channel(const chat_channel_params_t&, const chat_cb_t&) override {}
    void chat_join_channel(const chat_join_params_t& p, const chat_cb_t& cb) override {
        add("join " + std::to_string(p.channel.id));
        if (cb)
            cb->chat_callback_created_channel(p.channel, 3);
    }
    void chat_update_server_settings(const chat_server_settings_t&) override {}
    chat_server_settings_t get_server_settings(uint64_t) override { return {}; }
    chat_server_role_t get_current_server_role(uint64_t server) override {
        return chat_server_role_t{server, 7};
    }
    iface_ptr_t<i_chat_widget_t> chat_create_widget() override { return {}; }
    int32_t chat_open_create_chats_dialog() override { return 0; }
    int32_t chat_open_create_community_dialog() override { return 0; }
    void meeting_create(const meeting_create_params_t& p,
                        const iface_ptr_t<i_meeting_service_callback_t>&) override {
        add(std::string("meeting_create ") + p.text1.c_str() + p.text3.c_str() +
            std::to_string(p.number));
    }
    void meeting_get(uint64_t, const iface_ptr_t<i_meeting_service_callback_t>&) override {}
    void navigate_to(const base::string_t& where) override {
        add(std::string("navigate_to ") + where.c_str());
    }
    void navigate_back() override {}
    void register_navigation_target(const base::string_t&,
                                    const iface_ptr_t<i_navigation_target_t>&) override {}
    std::vector<iface_ptr_t<i_navigation_target_t>> get_all_navigation_targets(
        const base::string_t&) override {
        return {};
    }
    void register_listener(const base::string_t&,
                           const iface_ptr_t<i_navigation_service_listener_t>&) override {}
    void unregister_listener(const base::string_t&) override {}

    void add(const std::string& line) { log += line + ";"; }
    std::string log;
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
        spine_module_register();
        iface_ptr_t<target_t> target(new target_t());
        auto storage = quiver::query<quiver::i_interproc_apartment_t>(
            quiver::get_runtime()->get_interproc_object_storage());
        const bool published =
            storage && storage->set_object(target_id, i_config_service_t::iid,
                                           iface_ptr_t<quiver::i_base_t>(
                                               static_cast<i_config_service_t*>(target.peek())));
        const char byte = published ? 'y' : 'n';
        (void)!write(ready, &byte, 1);
        while (!readable(until_closed, 1))
            quiver::get_runtime()->step();
        if (storage)
            storage->unset_object(target_id);
    }
    _exit(0);
}

// Hears the calls back on this side.
class heard_t final
    : public quiver::object_t<i_user_info_service_callback_t, i_chat_service_callback_t> {
public:
    quiver::i_base_t* query_interface(const iid_t& id) override {
        if (id == i_user_info_service_callback_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_user_info_service_callback_t*>(this));
        if (id == i_chat_service_callback_t::iid)
            return answer(static_cast<i_chat_service_callback_t*>(this));
        return nullptr;
    }
    void user_info_callback_register(const user_info_t&, int32_t) override {}
    void user_info_callback_receive(const user_info_t& info, int32_t code) override {
        log += "receive " + std::to_string(info.id) + info.names.second.c_str() +
               std::to_string(info.data.size()) + " " + std::to_string(code) + ";";
    }
    void user_info_callback_update(const user_info_t&) override {}
    void chat_callback_reconnect(int32_t) override {}
    void chat_callback_created_channel(const chat_channel_id_t& c, int32_t code) override {
        log += "created " + std::to_string(c.id) + " " + std::to_string(code) + ";";
    }
    void chat_callback_joined_channel(int32_t) override {}
    std::string log;
};

class spine_families_ipc_t : public ::testing::Test {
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
        spine_module_register();
        auto storage = quiver::query<quiver::i_interproc_apartment_t>(
            quiver::get_runtime()->get_interproc_object_storage());
        ASSERT_TRUE(storage);
        config_ = quiver::query<i_config_service_t>(storage->get_object(target_id));
        ASSERT_TRUE(config_);
        ASSERT_TRUE(quiver::query<quiver::i_proxy_control_t>(config_)) << "another process's";
    }
    void TearDown() override {
        config_.clear();
        runtime_.reset();
        if (child_ > 0) {
            close(stop_[1]);
            int status = 0;
            waitpid(child_, &status, 0);
        }
        base::set_custom_prefix(nullptr);
        base::set_temp_folder("");
    }
    template <typename I>
    iface_ptr_t<I> face() {
        return quiver::query<I>(config_);
    }
    // What reached the child's members since the last look, waiting for
    // posted calls.
    std::string reached(const std::string& expected) {
        std::string log;
        (void)::test::wait_until([&] {
            quiver::get_runtime()->step();
            log += config_->config_get("log").c_str();
            return log == expected;
        });
        return log;
    }

    ::test::name_scope_t scope_{"qxsf"};
    ::test::temp_dir_t temp_;
    int stop_[2] = {-1, -1};
    pid_t child_ = -1;
    std::optional<quiver::runtime_guard_t> runtime_;
    iface_ptr_t<i_config_service_t> config_;
};

TEST_F(spine_families_ipc_t, rows_reach_their_members_in_the_other_process) {
    iface_ptr_t<heard_t> heard(new heard_t());
    const struct {
        const char* name;
        std::function<void()> call;
        const char* reached;
        const char* heard;
    } rows[] = {
        {"config_set: sent, empty reply", [&] { config_->config_set(2, "k", "v"); },
         "config_set 2kv;", ""},
        {"version_get_current: the record back",
         [&] {
             const version_t v = face<i_version_service_t>()->version_get_current("c");
             EXPECT_EQ(v.major * 100 + v.minor * 10 + v.patch, 123u);
         },
         "version_get c;", ""},
        {"get_all_components: three names in order",
         [&] {
             const std::vector<base::string_t> names =
                 face<i_version_service_t>()->get_all_components();
             ASSERT_EQ(names.size(), 3u);
             EXPECT_STREQ(names[2].c_str(), "c");
         },
         "", ""},
        {"user_info_get, first overload: the callback hears the record",
         [&] {
             face<i_user_info_service_t>()->user_info_get(
                 iface_ptr_t<i_user_info_service_callback_t>(heard.peek()));
         },
         "user_get;", "receive 5lovelace2 1;"},
        {"user_info_get, second overload",
         [&] { face<i_user_info_service_t>()->user_info_get(9, {}); }, "user_get 9;", ""},
        {"chat_join_channel: the nested record, the callback hears it",
         [&] {
             face<i_chat_service_t>()->chat_join_channel(
                 chat_join_params_t{chat_channel_id_t{0x1122334455ull}},
                 iface_ptr_t<i_chat_service_callback_t>(heard.peek()));
         },
         "join 73588229205;", "created 73588229205 3;"},
        {"get_current_server_role",
         [&] { EXPECT_EQ(face<i_chat_service_t>()->get_current_server_role(4).id, 4u); }, "", ""},
        {"meeting_create: the four fields",
         [&] {
             meeting_create_params_t p;
             p.text1 = "a";
             p.text3 = "c";
             p.number = 8;
             face<i_meeting_service_t>()->meeting_create(p, {});
         },
         "meeting_create ac8;", ""},
        {"navigate_to through either navigation interface",
         [&] {
             face<i_simple_navigation_service_t>()->navigate_to("x");
             face<i_navigation_service_t>()->navigate_to("y");
         },
         "navigate_to x;navigate_to y;", ""},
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

}  // namespace
}  // namespace spine
