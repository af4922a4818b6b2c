// A process of a desktop user that reaches the service's account service
// object through the framework, as a plug-in of the user does: it finds
// the object of its session key in the inter-process object storage and
// asks it with a listener of its own, and it subscribes to the account
// notifications of the service's notification hub.
//
// usage: account_framework_caller <product prefix> <session key>
// Lines on standard output:
//   "ready"                                  the runtime runs
//   "subscribed <key|global>" / "no hub"     the hub it listens to
//   "no service"                             a command found no object
//   "on_login <status> <token bytes> <text 1>", "on_logout <status>"
//   "notified <login|logout|other> <class ids>" each notification
// Commands on standard input, one a line:
//   "login NAME PASSWORD", "logout" (the last token got)
// The end of standard input ends it.
#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "account/account_module.h"
#include "account/account_service.h"
#include "base/system/folders.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "spine/notification_service.h"
#include "spine/spine.h"
#include "tests/support/stdin_lines.h"

namespace {

using quiver::iface_ptr_t;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class listener_t final : public quiver::object_t<account::i_account_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == account::i_account_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<account::i_account_listener_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t status, const account::token_record_t& record) override {
        token = record.token;
        say("on_login " + std::to_string(status) + " " + std::to_string(record.token.size()) + " " +
            record.text_1.c_str());
    }
    void account_on_logout(int32_t status) override { say("on_logout " + std::to_string(status)); }
    void account_on_login_info(int32_t, const account::login_info_record_t&) override {}
    void account_on_reset_password(int32_t) override {}
    void account_on_register(int32_t) override {}
    void account_on_token_refresh(int32_t, const account::token_record_t&) override {}
    base::shared_buffer_t token;
};

class subscriber_t final : public quiver::object_t<spine::i_notification_subscriber_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == spine::i_notification_subscriber_t::iid || id == quiver::iid_base)
            return answer(static_cast<spine::i_notification_subscriber_t*>(this));
        return nullptr;
    }
    void on_notify(const iface_ptr_t<quiver::i_base_t>& notification) override {
        auto value = quiver::query<quiver::i_custom_marshal_t>(notification);
        if (!value) {
            say("notified none 0");
            return;
        }
        const quiver::id_list_t ids = value->class_ids();
        const char* kind = "other";
        if (ids.count() > 0 && ids[0] == account::iid_login_notification)
            kind = "login";
        else if (ids.count() > 0 && ids[0] == account::iid_logout_notification)
            kind = "logout";
        say(std::string("notified ") + kind + " " + std::to_string(ids.count()));
    }
};

iface_ptr_t<quiver::i_interproc_apartment_t> shared_storage() {
    return quiver::query<quiver::i_interproc_apartment_t>(
        quiver::get_runtime()->get_interproc_object_storage());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: account_framework_caller <prefix> <session key>\n");
        return 2;
    }
    static std::string prefix = argv[1];
    base::set_custom_prefix(prefix.c_str());
    const uint32_t key = uint32_t(strtoul(argv[2], nullptr, 10));
    quiver::register_interproc_apartment();
    {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        account::account_module_register();
        account::account_module_register_factories();
        spine::spine_module_register();
        iface_ptr_t<listener_t> listener(new listener_t());
        iface_ptr_t<subscriber_t> subscriber(new subscriber_t());
        say("ready");
        // The hub of the session key, else the global one.
        iface_ptr_t<spine::i_notification_service_t> hub;
        std::string which;
        for (const auto& [session, name] :
             {std::pair{key, std::string("key")},
              std::pair{spine::global_notification_session, std::string("global")}}) {
            hub = quiver::query<spine::i_notification_service_t>(
                shared_storage()->get_object(spine::notification_service_object_id(session)));
            if (hub) {
                which = name;
                break;
            }
        }
        const iface_ptr_t<spine::i_notification_subscriber_t> as_subscriber(subscriber.peek());
        if (hub) {
            hub->notification_subscribe(account::iid_login_notification, as_subscriber);
            hub->notification_subscribe(account::iid_logout_notification, as_subscriber);
            say("subscribed " + which);
        } else {
            say("no hub");
        }
        test::serve_stdin_lines(
            [&](std::string& line) {
                iface_ptr_t<account::i_account_service_t> service;
                try {
                    service = account::find_account_service(key);
                } catch (const quiver::except_t&) {}
                if (!service) {
                    say("no service");
                    return true;
                }
                const account::listener_ptr_t as_listener(listener.peek());
                if (line.rfind("login ", 0) == 0) {
                    const size_t space = line.find(' ', 6);
                    const std::string name = line.substr(6, space - 6);
                    const std::string password =
                        space == std::string::npos ? "" : line.substr(space + 1);
                    service->account_login(name.c_str(), password.c_str(), as_listener);
                    // The line held the password too.
                    std::fill(line.begin(), line.end(), '\0');
                } else if (line == "logout") {
                    service->account_logout(listener->token, as_listener);
                }
                return true;
            },
            [] { quiver::get_runtime()->step(); });
        if (hub) {
            try {
                hub->notification_unsubscribe(account::iid_login_notification, as_subscriber);
                hub->notification_unsubscribe(account::iid_logout_notification, as_subscriber);
            } catch (const quiver::except_t&) {}
        }
    }
    return 0;
}
