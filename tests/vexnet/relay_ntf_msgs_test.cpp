// The relay connection's notice family: class names, kind tests and
// fields, apart from the other message families of the same names.
#include "vexnet/relay_ntf_msgs.h"

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "vexnet/relay_services.h"
#include "vexnet/socket_msgs.h"

namespace vexnet::relay_ntf {
namespace {

TEST(relay_ntf_msgs, kinds_names_and_fields) {
    base::ref_ptr_t<user_data_msg_t> user(new user_data_msg_t(nullptr, 7, "ann"));
    base::ref_ptr_t<base_msg_t> plain(new base_msg_t(nullptr));
    EXPECT_TRUE(user->is<base_msg_t>());
    EXPECT_FALSE(plain->is<user_data_msg_t>());
    EXPECT_FALSE(user->is<vexnet::base_msg_t>()) << "the socket family's class of that name";
    EXPECT_EQ(*static_cast<uint32_t*>(user->field(1)), 7u);
    EXPECT_EQ(*static_cast<base::string_t*>(user->field(2)), base::string_t("ann"));
    EXPECT_EQ(user->field(3), nullptr);

    base::ref_ptr_t<relay_pkt_39_t> notice(new relay_pkt_39_t());
    base::ref_ptr_t<motd_notify_msg_t> motd(new motd_notify_msg_t(notice.get()));
    EXPECT_NE(motd->field(0), nullptr);
    EXPECT_EQ(motd->field(1), nullptr);
    EXPECT_EQ(motd->get().get(), notice.get()) << "the packet is shared, not copied";

    base::ref_ptr_t<wol_wake_msg_t> wake(new wol_wake_msg_t({}));
    EXPECT_TRUE(wake->macs.empty());

    struct row_t {
        fiber::msg_ref_t message;
        const char* name;
    } rows[] = {
        {fiber::msg_ref_t(user.get()), "user_data_msg_t"},
        {fiber::msg_ref_t(motd.get()), "motd_notify_msg_t"},
        {fiber::msg_ref_t(wake.get()), "wol_wake_msg_t"},
        {fiber::msg_ref_t(new reconnect_msg_t()), "reconnect_msg_t"},
        {fiber::msg_ref_t(new connectivity_changed_msg_t(3)), "connectivity_changed_msg_t"},
        {fiber::msg_ref_t(new server_notification_msg_t(new relay_pkt_2e_t())),
         "server_notification_msg_t"},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(fiber::msg_name(r.message.get()), base::string_t(r.name));
}

}  // namespace
}  // namespace vexnet::relay_ntf
