#include "service/platform/admin_authority.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log/log.h"
#include "base/system/exe_path.h"

namespace service {
namespace {

const base::logger_t& admin_authority_logger() {
    static const base::logger_t log("admin_authority");
    return log;
}

// One "{sv}" entry of the subject's details.
void append_detail(DBusMessageIter* dict, const char* key, int type, const void* value) {
    DBusMessageIter entry, variant;
    const char signature[2] = {char(type), '\0'};
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// The id of the installed action whose exec.path annotation names
// `program` (a later one replaces an earlier one), the fallback action
// when none does; empty when polkit gave no list.
std::string find_exec_action(DBusConnection* bus, const std::string& program, int timeout_ms) {
    DBusMessage* request = dbus_message_new_method_call(
        "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.PolicyKit1.Authority", "EnumerateActions");
    if (!request)
        return std::string();
    const char* locale = "";
    dbus_message_append_args(request, DBUS_TYPE_STRING, &locale, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(bus, request, timeout_ms, &error);
    dbus_message_unref(request);
    if (!reply) {
        admin_authority_logger().error("polkit listed no actions: %s",
                                       error.message ? error.message : "");
        dbus_error_free(&error);
        return std::string();
    }
    std::string found = polkit_authority_t::action_id;
    DBusMessageIter args, list;
    if (dbus_message_has_signature(reply, "a(ssssssuuua{ss})") &&
        dbus_message_iter_init(reply, &args)) {
        dbus_message_iter_recurse(&args, &list);
        for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT;
             dbus_message_iter_next(&list)) {
            DBusMessageIter field;
            dbus_message_iter_recurse(&list, &field);
            const char* id = "";
            dbus_message_iter_get_basic(&field, &id);
            // Past the five texts and three numbers to the annotations.
            for (int skip = 0; skip < 9; ++skip)
                dbus_message_iter_next(&field);
            DBusMessageIter notes;
            dbus_message_iter_recurse(&field, &notes);
            for (; dbus_message_iter_get_arg_type(&notes) == DBUS_TYPE_DICT_ENTRY;
                 dbus_message_iter_next(&notes)) {
                DBusMessageIter note;
                dbus_message_iter_recurse(&notes, &note);
                const char* key = "";
                const char* value = "";
                dbus_message_iter_get_basic(&note, &key);
                dbus_message_iter_next(&note);
                dbus_message_iter_get_basic(&note, &value);
                if (!strcmp(key, polkit_authority_t::exec_path_annotation) && *value &&
                    program == value)
                    found = id;
            }
        }
    } else {
        admin_authority_logger().warning("polkit's action list has the signature %s",
                                         dbus_message_get_signature(reply));
    }
    dbus_message_unref(reply);
    return found;
}

DBusMessage* make_request(const admin_subject_t& subject, const char* action) {
    DBusMessage* m = dbus_message_new_method_call(
        "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    if (!m)
        return nullptr;
    DBusMessageIter args, subject_struct, details;
    dbus_message_iter_init_append(m, &args);
    // (sa{sv}) subject: unix-process with the kernel's pid, start time, uid.
    dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &subject_struct);
    const char* kind = "unix-process";
    dbus_message_iter_append_basic(&subject_struct, DBUS_TYPE_STRING, &kind);
    dbus_message_iter_open_container(&subject_struct, DBUS_TYPE_ARRAY, "{sv}", &details);
    const dbus_uint32_t pid = dbus_uint32_t(subject.pid);
    const dbus_uint64_t start = subject.start_time;
    const dbus_int32_t uid = dbus_int32_t(subject.uid);
    append_detail(&details, "pid", DBUS_TYPE_UINT32, &pid);
    append_detail(&details, "start-time", DBUS_TYPE_UINT64, &start);
    append_detail(&details, "uid", DBUS_TYPE_INT32, &uid);
    dbus_message_iter_close_container(&subject_struct, &details);
    dbus_message_iter_close_container(&args, &subject_struct);
    // action id, details a{ss} (none), flags (1: allow user interaction),
    // cancellation id ("").
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &action);
    DBusMessageIter no_details;
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{ss}", &no_details);
    dbus_message_iter_close_container(&args, &no_details);
    const dbus_uint32_t flags = 1;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags);
    const char* cancel = "";
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &cancel);
    return m;
}

// The reply's (bba{ss}): is_authorized, is_challenge.
authority_answer_t read_reply(DBusMessage* reply) {
    DBusMessageIter args, result;
    if (!dbus_message_iter_init(reply, &args) ||
        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRUCT)
        return authority_answer_t::failed;
    dbus_message_iter_recurse(&args, &result);
    dbus_bool_t authorised = FALSE, challenge = FALSE;
    if (dbus_message_iter_get_arg_type(&result) != DBUS_TYPE_BOOLEAN)
        return authority_answer_t::failed;
    dbus_message_iter_get_basic(&result, &authorised);
    if (!dbus_message_iter_next(&result) ||
        dbus_message_iter_get_arg_type(&result) != DBUS_TYPE_BOOLEAN)
        return authority_answer_t::failed;
    dbus_message_iter_get_basic(&result, &challenge);
    if (authorised)
        return authority_answer_t::authorised;
    return challenge ? authority_answer_t::challenge : authority_answer_t::refused;
}

}  // namespace

admin_authority_t::~admin_authority_t() = default;

const char* authority_answer_name(authority_answer_t answer) {
    switch (answer) {
    case authority_answer_t::authorised: return "authorised";
    case authority_answer_t::refused: return "refused";
    case authority_answer_t::challenge: return "challenge";
    case authority_answer_t::failed: return "failed";
    }
    return "failed";
}

polkit_authority_t::polkit_authority_t(const base::string_t& program) : program_(program) {
    if (program_.empty()) {
        base::executable_path_t own;
        base::executable_path(own);
        program_ = own.full_path();
    }
}

authority_answer_t polkit_authority_t::check(const admin_subject_t& subject, uint32_t timeout_ms) {
    DBusError error;
    dbus_error_init(&error);
    // The address is read at each check: libdbus keeps the first one it
    // saw for its shared bus lookups.
    const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !*address)
        address = "unix:path=/var/run/dbus/system_bus_socket";
    DBusConnection* bus = dbus_connection_open_private(address, &error);
    if (bus && !dbus_bus_register(bus, &error)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    if (!bus) {
        admin_authority_logger().error("no system bus for polkit: %s",
                                       error.message ? error.message : "");
        dbus_error_free(&error);
        return authority_answer_t::failed;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    authority_answer_t answer = authority_answer_t::failed;
    const int wait_ms = timeout_ms > INT32_MAX ? INT32_MAX : int(timeout_ms);
    const std::string action = find_exec_action(bus, program_.c_str(), wait_ms);
    if (!action.empty())
        admin_authority_logger().info("asking polkit for %s", action.c_str());
    if (DBusMessage* request = action.empty() ? nullptr : make_request(subject, action.c_str())) {
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(bus, request, wait_ms, &error);
        dbus_message_unref(request);
        if (reply) {
            answer = read_reply(reply);
            dbus_message_unref(reply);
        } else {
            admin_authority_logger().error("polkit did not answer: %s",
                                           error.message ? error.message : "");
            dbus_error_free(&error);
        }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return answer;
}

}  // namespace service
