#include "account/account_module.h"

#include "quiver/except.h"
#include "quiver/records.h"

namespace account {

void write_account_info(quiver::i_message_writer_t& writer, const account_info_t& info) {
    quiver::record_writer_t frame(writer, account_info_field_count);
    writer.write_u8(info.state);
    writer.write_u64(info.flags);
    writer.write_string(info.text_a);
    writer.write_string(info.text_b);
    writer.write_string(info.text_c);
    writer.write_buffer(info.token);
    writer.write_string(info.plan);
    writer.write_string(info.organisation);
    writer.write_string(info.text_f);
    writer.write_string(info.text_g);
    frame.finish();
}

account_info_t read_account_info(quiver::i_message_reader_t& reader) {
    account_info_t info;
    quiver::record_reader_t frame(reader);
    info.state = reader.read_u8();
    base::string_t* texts[] = {&info.text_a, &info.text_b, &info.text_c};
    base::string_t* later[] = {&info.plan, &info.organisation, &info.text_f, &info.text_g};
    for (uint32_t field = 2; field <= account_info_field_count && frame.has(field); ++field) {
        switch (field) {
        case 2: info.flags = reader.read_u64(); break;
        case 3:
        case 4:
        case 5: reader.read_string(*texts[field - 3]); break;
        case 6: reader.read_buffer(info.token); break;
        default: reader.read_string(*later[field - 7]); break;
        }
    }
    frame.finish();
    return info;
}

const quiver::id_list_t& account_notification_chain() {
    static const quiver::id_list_t chain =
        quiver::make_class_chain({iid_account_notification, quiver::iid_value});
    return chain;
}

const quiver::id_list_t& login_notification_chain() {
    static const quiver::id_list_t chain = quiver::make_class_chain(
        {iid_login_notification, iid_account_notification, quiver::iid_value});
    return chain;
}

const quiver::id_list_t& logout_notification_chain() {
    static const quiver::id_list_t chain = quiver::make_class_chain(
        {iid_logout_notification, iid_account_notification, quiver::iid_value});
    return chain;
}

void account_module_register() {
    account_listener_family_t::register_factories();
    account_service_family_t::register_factories();
    account_info_cache_family_t::register_factories();
    account_module_register_factories();
}

void account_module_register_factories() {
    quiver::register_value_class<&account_notification_chain>();
    quiver::register_value_class<&login_notification_chain>();
    quiver::register_value_class<&logout_notification_chain>();
}

}  // namespace account
