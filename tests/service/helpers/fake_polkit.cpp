// A stand-in for polkit on a test's own D-Bus daemon: claims
// org.freedesktop.PolicyKit1, lists the installed actions for
// EnumerateActions and answers CheckAuthorization of
// org.freedesktop.PolicyKit1.Authority from a script, printing each
// check, one line each:
//   "ready"
//   "check <subject kind> pid=<n> start-time=<n> uid=<n> action=<id> flags=<n>"
//   "answer <word>"
// Arguments: the bus address, then "action=<id>:<exec path>" for each
// installed action (in the order EnumerateActions lists them) and the
// script: one word per request in turn, the last one kept for every later
// request:
//   yes        authorised
//   no         not authorised
//   challenge  not authorised, an agent would have to ask
//   silent     no answer at all (the caller's time-out)
// It runs until it is stopped or the bus goes away.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

struct request_t {
    std::string kind;
    uint32_t pid = 0;
    uint64_t start_time = 0;
    int64_t uid = -1;
    std::string action;
    uint32_t flags = 0;
    bool whole = false;
};

// Reads the dict a{sv} of a unix-process subject; unknown keys are passed by.
void read_subject_details(DBusMessageIter* details, request_t& r) {
    while (dbus_message_iter_get_arg_type(details) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(details, &entry);
        const char* key = "";
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        const int type = dbus_message_iter_get_arg_type(&variant);
        if (!strcmp(key, "pid") && type == DBUS_TYPE_UINT32) {
            dbus_message_iter_get_basic(&variant, &r.pid);
        } else if (!strcmp(key, "start-time") && type == DBUS_TYPE_UINT64) {
            dbus_message_iter_get_basic(&variant, &r.start_time);
        } else if (!strcmp(key, "uid") && type == DBUS_TYPE_INT32) {
            int32_t uid = -1;
            dbus_message_iter_get_basic(&variant, &uid);
            r.uid = uid;
        }
        dbus_message_iter_next(details);
    }
}

// CheckAuthorization((sa{sv}) subject, s action, a{ss} details, u flags,
// s cancellation id); `whole` false when the signature is not that.
request_t read_request(DBusMessage* m) {
    request_t r;
    if (!dbus_message_has_signature(m, "(sa{sv})sa{ss}us"))
        return r;
    DBusMessageIter args, subject, details;
    dbus_message_iter_init(m, &args);
    dbus_message_iter_recurse(&args, &subject);
    const char* text = "";
    dbus_message_iter_get_basic(&subject, &text);
    r.kind = text;
    dbus_message_iter_next(&subject);
    dbus_message_iter_recurse(&subject, &details);
    read_subject_details(&details, r);
    dbus_message_iter_next(&args);
    dbus_message_iter_get_basic(&args, &text);
    r.action = text;
    dbus_message_iter_next(&args);
    dbus_message_iter_next(&args);
    dbus_message_iter_get_basic(&args, &r.flags);
    r.whole = true;
    return r;
}

void answer(DBusConnection* connection, DBusMessage* m, bool authorised, bool challenge) {
    DBusMessage* reply = dbus_message_new_method_return(m);
    DBusMessageIter out, result, none;
    dbus_message_iter_init_append(reply, &out);
    dbus_message_iter_open_container(&out, DBUS_TYPE_STRUCT, nullptr, &result);
    dbus_bool_t a = authorised, c = challenge;
    dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &a);
    dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &c);
    dbus_message_iter_open_container(&result, DBUS_TYPE_ARRAY, "{ss}", &none);
    dbus_message_iter_close_container(&result, &none);
    dbus_message_iter_close_container(&out, &result);
    dbus_connection_send(connection, reply, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply);
}

struct action_t {
    std::string id, path;
};

// EnumerateActions(s locale) -> a(ssssssuuua{ss}): each action with the
// exec.path annotation naming its program.
void list_actions(DBusConnection* connection, DBusMessage* m,
                  const std::vector<action_t>& actions) {
    DBusMessage* reply = dbus_message_new_method_return(m);
    DBusMessageIter out, list;
    dbus_message_iter_init_append(reply, &out);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "(ssssssuuua{ss})", &list);
    for (const action_t& a : actions) {
        DBusMessageIter entry, notes, note;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &entry);
        const char* id = a.id.c_str();
        const char* empty = "";
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &id);
        for (int i = 0; i < 5; ++i)  // description, message, vendor, url, icon
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &empty);
        const dbus_uint32_t implicit = 2;  // auth_admin
        for (int i = 0; i < 3; ++i)
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_UINT32, &implicit);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "{ss}", &notes);
        dbus_message_iter_open_container(&notes, DBUS_TYPE_DICT_ENTRY, nullptr, &note);
        const char* key = "org.freedesktop.policykit.exec.path";
        const char* path = a.path.c_str();
        dbus_message_iter_append_basic(&note, DBUS_TYPE_STRING, &key);
        dbus_message_iter_append_basic(&note, DBUS_TYPE_STRING, &path);
        dbus_message_iter_close_container(&notes, &note);
        dbus_message_iter_close_container(&entry, &notes);
        dbus_message_iter_close_container(&list, &entry);
    }
    dbus_message_iter_close_container(&out, &list);
    dbus_connection_send(connection, reply, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply);
}

void refuse(DBusConnection* connection, DBusMessage* m, const char* why) {
    DBusMessage* reply = dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, why);
    dbus_connection_send(connection, reply, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: fake_polkit <bus address> yes|no|challenge|silent...\n");
        return 2;
    }
    std::vector<std::string> script;
    std::vector<action_t> actions;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        const size_t colon = word.find(':');
        if (word.rfind("action=", 0) == 0 && colon != std::string::npos)
            actions.push_back({word.substr(7, colon - 7), word.substr(colon + 1)});
        else
            script.push_back(word);
    }
    if (script.empty())
        script.push_back("no");
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(argv[1], &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
        fprintf(stderr, "fake_polkit: %s\n", error.message ? error.message : "no bus");
        return 1;
    }
    if (dbus_bus_request_name(connection, "org.freedesktop.PolicyKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        fprintf(stderr, "fake_polkit: the name is taken\n");
        return 1;
    }
    say("ready");
    size_t turn = 0;
    // Pending replies of "silent" stay unanswered: the caller gives up.
    std::vector<DBusMessage*> unanswered;
    while (dbus_connection_read_write(connection, 1000)) {
        while (DBusMessage* m = dbus_connection_pop_message(connection)) {
            if (dbus_message_is_method_call(m, "org.freedesktop.PolicyKit1.Authority",
                                            "EnumerateActions")) {
                list_actions(connection, m, actions);
                dbus_message_unref(m);
                continue;
            }
            if (!dbus_message_is_method_call(m, "org.freedesktop.PolicyKit1.Authority",
                                             "CheckAuthorization")) {
                dbus_message_unref(m);
                continue;
            }
            const request_t r = read_request(m);
            if (!r.whole) {
                say("check malformed " + std::string(dbus_message_get_signature(m)));
                refuse(connection, m, "unexpected signature");
                dbus_message_unref(m);
                continue;
            }
            say("check " + r.kind + " pid=" + std::to_string(r.pid) +
                " start-time=" + std::to_string(r.start_time) + " uid=" + std::to_string(r.uid) +
                " action=" + r.action + " flags=" + std::to_string(r.flags));
            const std::string& word = script[turn < script.size() ? turn : script.size() - 1];
            ++turn;
            say("answer " + word);
            if (word == "silent") {
                unanswered.push_back(m);
                continue;
            }
            answer(connection, m, word == "yes", word == "challenge");
            dbus_message_unref(m);
        }
    }
    for (DBusMessage* m : unanswered)
        dbus_message_unref(m);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return 0;
}
