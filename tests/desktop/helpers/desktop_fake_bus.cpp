// desktop_fake_bus: stands in on a test's private bus for systemd-logind,
// ConsoleKit and the desktops' screensavers, as the tests of the desktop
// layer and the service rows need them.
//
//   desktop_fake_bus <bus address> <services>
//
// <services> is a comma list of login1, consolekit, mate, gnome, cinnamon,
// freedesktop. The helper prints "ready" once it owns the names, then one
// line "call <member> <path>[ <argument>]" for every call it gets, and
// "done <command>" after each line of standard input it has carried out:
//
//   session <id> key=value...  adds or updates a session (keys: uid,
//                              display, seat, tty, type, class, service,
//                              remote, active); a new one is announced
//                              and quiet=1 leaves a new one unannounced
//   announce <id>              announces the session again
//   emit-removed <id>          announces its removal, keeping it
//   remove <id>                removes it, with the signals
//   activate <id>              makes it the active one of its seat
//   emit-active <id>           PropertiesChanged of Active, value unchanged
//   seat-new <name>            login1's SeatNew
//   fail <member> | pass <member>   answer that member with an error / again
//   delay <member|*> <ms>      answer that member (every one) that much later;
//                              <member>@<path> names one object's member
//   canreboot <text>           what CanReboot answers
//   saver-active 0|1           what the screensavers' GetActive answers
//   quit
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct session_t {
    std::string id;
    uint32_t uid = 0;
    std::string display, seat = "seat0", tty, type = "x11", klass = "user", service = "lightdm";
    bool remote = false, active = false;

    std::string login1_path() const { return "/org/freedesktop/login1/session/" + id; }
    std::string ck_path() const { return "/org/freedesktop/ConsoleKit/Session_" + id; }
};

const char* const login1_root = "/org/freedesktop/login1";
const char* const login1_sessions = "/org/freedesktop/login1/session";
const char* const ck_root = "/org/freedesktop/ConsoleKit";

GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
std::vector<session_t> sessions;
std::set<std::string> failing;
std::map<std::string, int> delays;
std::string can_reboot_answer = "yes";
bool saver_active = false;

void say(const std::string& line) {
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

session_t* find_session(const std::string& id) {
    for (session_t& s : sessions)
        if (s.id == id)
            return &s;
    return nullptr;
}

session_t* session_by_path(const std::string& path) {
    for (session_t& s : sessions)
        if (s.login1_path() == path || s.ck_path() == path)
            return &s;
    return nullptr;
}

std::string ck_seat_path(const std::string& seat) { return std::string(ck_root) + "/" + seat; }

std::vector<std::string> seats() {
    std::vector<std::string> names;
    for (const session_t& s : sessions)
        if (!s.seat.empty() && std::find(names.begin(), names.end(), s.seat) == names.end())
            names.push_back(s.seat);
    return names;
}

void emit(const std::string& path, const char* interface, const char* name, GVariant* args) {
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), interface, name, args, nullptr);
}

GVariant* property(const session_t& s, const std::string& name) {
    if (name == "Active")
        return g_variant_new_boolean(s.active);
    if (name == "Remote")
        return g_variant_new_boolean(s.remote);
    if (name == "Display")
        return g_variant_new_string(s.display.c_str());
    if (name == "Type")
        return g_variant_new_string(s.type.c_str());
    if (name == "User")
        return g_variant_new("(uo)", s.uid,
                             ("/org/freedesktop/login1/user/_" + std::to_string(s.uid)).c_str());
    if (name == "Seat")
        return g_variant_new(
            "(so)", s.seat.c_str(),
            s.seat.empty() ? "/" : ("/org/freedesktop/login1/seat/" + s.seat).c_str());
    if (name == "Id")
        return g_variant_new_string(s.id.c_str());
    if (name == "Service")
        return g_variant_new_string(s.service.c_str());
    if (name == "TTY")
        return g_variant_new_string(s.tty.c_str());
    if (name == "Class")
        return g_variant_new_string(s.klass.c_str());
    return nullptr;
}

const char* const property_names[] = {"Active", "Remote", "Display", "Type", "User",
                                      "Seat",   "Id",     "Service", "TTY",  "Class"};

void properties_changed(const session_t& s, const std::vector<std::string>& names) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const std::string& name : names)
        g_variant_builder_add(&changed, "{sv}", name.c_str(), property(s, name));
    emit(s.login1_path(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
    if (std::find(names.begin(), names.end(), "Active") != names.end())
        emit(s.ck_path(), "org.freedesktop.ConsoleKit.Session", "ActiveChanged",
             g_variant_new("(b)", s.active));
}

void announce(const session_t& s) {
    emit(login1_root, "org.freedesktop.login1.Manager", "SessionNew",
         g_variant_new("(so)", s.id.c_str(), s.login1_path().c_str()));
    if (!s.seat.empty())
        emit(ck_seat_path(s.seat), "org.freedesktop.ConsoleKit.Seat", "SessionAdded",
             g_variant_new("(o)", s.ck_path().c_str()));
}

void removed(const session_t& s) {
    emit(login1_root, "org.freedesktop.login1.Manager", "SessionRemoved",
         g_variant_new("(so)", s.id.c_str(), s.login1_path().c_str()));
    if (!s.seat.empty())
        emit(ck_seat_path(s.seat), "org.freedesktop.ConsoleKit.Seat", "SessionRemoved",
             g_variant_new("(o)", s.ck_path().c_str()));
}

struct pending_t {
    GDBusMethodInvocation* invocation;
    GVariant* reply;  // null: an error
};

gboolean send_later(gpointer data) {
    auto* p = static_cast<pending_t*>(data);
    if (p->reply)
        g_dbus_method_invocation_return_value(p->invocation, p->reply);
    else
        g_dbus_method_invocation_return_dbus_error(
            p->invocation, "org.freedesktop.DBus.Error.Failed", "failing on purpose");
    delete p;
    return G_SOURCE_REMOVE;
}

bool fails(const std::string& member, const std::string& path) {
    return failing.count(member + "@" + path) || failing.count(member);
}

int delay_of(const std::string& member, const std::string& path) {
    for (const std::string& key : {member + "@" + path, member, std::string("*")})
        if (delays.count(key))
            return delays[key];
    return 0;
}

// Answers now or after the member's delay; `reply` null answers an error.
void answer(GDBusMethodInvocation* invocation, const std::string& member, const std::string& path,
            GVariant* reply) {
    if (fails(member, path)) {
        if (reply)
            g_variant_unref(g_variant_ref_sink(reply));
        reply = nullptr;
    }
    const int delay = delay_of(member, path);
    auto* p = new pending_t{invocation, reply};
    if (delay > 0)
        g_timeout_add(guint(delay), send_later, p);
    else
        send_later(p);
}

GVariant* path_array(const std::vector<std::string>& paths) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (const std::string& p : paths)
        g_variant_builder_add(&b, "o", p.c_str());
    return g_variant_new("(ao)", &b);
}

void on_call(GDBusConnection*, const char*, const char* path_c, const char* interface_c,
             const char* method_c, GVariant* args, GDBusMethodInvocation* invocation, gpointer) {
    const std::string path = path_c, interface = interface_c, method = method_c;
    std::string argument;
    if ((method == "Get" || method == "GetAll") && g_variant_n_children(args) > 0) {
        GVariant* last = g_variant_get_child_value(args, g_variant_n_children(args) - 1);
        argument = g_variant_get_string(last, nullptr);
        g_variant_unref(last);
        if (method == "GetAll")
            argument.clear();
    } else if (method == "Lock" && g_variant_is_of_type(args, G_VARIANT_TYPE("(s)"))) {
        GVariant* text = g_variant_get_child_value(args, 0);
        argument = "\"" + std::string(g_variant_get_string(text, nullptr)) + "\"";
        g_variant_unref(text);
    }
    say("call " + method + " " + path + (argument.empty() ? "" : " " + argument));

    session_t* s = session_by_path(path);
    GVariant* reply = nullptr;
    if (interface == "org.freedesktop.DBus.Properties") {
        if (s && method == "Get") {
            if (GVariant* v = property(*s, argument))
                reply = g_variant_new("(v)", v);
        } else if (s && method == "GetAll") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
            for (const char* name : property_names)
                g_variant_builder_add(&b, "{sv}", name, property(*s, name));
            reply = g_variant_new("(a{sv})", &b);
        }
    } else if (interface == "org.freedesktop.login1.Manager") {
        if (method == "ListSessions") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(susso)"));
            for (const session_t& one : sessions)
                g_variant_builder_add(&b, "(susso)", one.id.c_str(), one.uid,
                                      ("user" + std::to_string(one.uid)).c_str(), one.seat.c_str(),
                                      one.login1_path().c_str());
            reply = g_variant_new("(a(susso))", &b);
        } else if (method == "CanReboot") {
            reply = g_variant_new("(s)", can_reboot_answer.c_str());
        } else if (method == "Reboot") {
            reply = g_variant_new("()");
        }
    } else if (interface == "org.freedesktop.login1.Session") {
        if (s && method == "Lock")
            reply = g_variant_new("()");
    } else if (interface == "org.freedesktop.ConsoleKit.Manager") {
        if (method == "GetCurrentSession")
            reply =
                g_variant_new("(o)", sessions.empty() ? "/" : sessions.front().ck_path().c_str());
        else if (method == "GetSeats") {
            std::vector<std::string> paths;
            for (const std::string& seat : seats())
                paths.push_back(ck_seat_path(seat));
            reply = path_array(paths);
        } else if (method == "CanReboot") {
            reply = g_variant_new("(s)", can_reboot_answer.c_str());
        } else if (method == "Reboot") {
            reply = g_variant_new("()");
        }
    } else if (interface == "org.freedesktop.ConsoleKit.Seat") {
        if (method == "GetId") {
            reply = g_variant_new("(o)", path.c_str());
        } else if (method == "GetSessions") {
            std::vector<std::string> paths;
            for (const session_t& one : sessions)
                if (ck_seat_path(one.seat) == path)
                    paths.push_back(one.ck_path());
            reply = path_array(paths);
        }
    } else if (interface == "org.freedesktop.ConsoleKit.Session" && s) {
        if (method == "IsLocal")
            reply = g_variant_new("(b)", !s->remote);
        else if (method == "IsActive")
            reply = g_variant_new("(b)", s->active);
        else if (method == "GetX11Display")
            reply = g_variant_new("(s)", s->display.c_str());
        else if (method == "GetUnixUser")
            reply = g_variant_new("(u)", s->uid);
        else if (method == "Lock")
            reply = g_variant_new("()");
    } else {
        // The screensavers.
        if (method == "GetActive")
            reply = g_variant_new("(b)", saver_active);
        else if (method == "SimulateUserActivity")
            reply = g_variant_new("()");
        else if (method == "Lock") {
            // A lock that is late or refused shows nothing.
            saver_active = saver_active || (!fails(method, path) && delay_of(method, path) == 0);
            reply = g_variant_new("()");
        }
    }
    answer(invocation, method, path, reply);
}

const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};

// Every interface of this helper, as one introspection document.
const char* const introspection =
    "<node>"
    "<interface name='org.freedesktop.login1.Manager'>"
    " <method name='ListSessions'><arg type='a(susso)' direction='out'/></method>"
    " <method name='CanReboot'><arg type='s' direction='out'/></method>"
    " <method name='Reboot'><arg type='b' direction='in'/></method>"
    " <signal name='SessionNew'><arg type='s'/><arg type='o'/></signal>"
    " <signal name='SessionRemoved'><arg type='s'/><arg type='o'/></signal>"
    " <signal name='SeatNew'><arg type='s'/><arg type='o'/></signal>"
    " <signal name='SeatRemoved'><arg type='s'/><arg type='o'/></signal>"
    "</interface>"
    "<interface name='org.freedesktop.login1.Session'>"
    " <method name='Lock'/>"
    " <property name='Active' type='b' access='read'/>"
    " <property name='Remote' type='b' access='read'/>"
    " <property name='Display' type='s' access='read'/>"
    " <property name='Type' type='s' access='read'/>"
    " <property name='User' type='(uo)' access='read'/>"
    " <property name='Seat' type='(so)' access='read'/>"
    " <property name='Id' type='s' access='read'/>"
    " <property name='Service' type='s' access='read'/>"
    " <property name='TTY' type='s' access='read'/>"
    " <property name='Class' type='s' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.ConsoleKit.Manager'>"
    " <method name='GetCurrentSession'><arg type='o' direction='out'/></method>"
    " <method name='GetSeats'><arg type='ao' direction='out'/></method>"
    " <method name='CanReboot'><arg type='s' direction='out'/></method>"
    " <method name='Reboot'><arg type='b' direction='in'/></method>"
    "</interface>"
    "<interface name='org.freedesktop.ConsoleKit.Seat'>"
    " <method name='GetId'><arg type='o' direction='out'/></method>"
    " <method name='GetSessions'><arg type='ao' direction='out'/></method>"
    " <signal name='SessionAdded'><arg type='o'/></signal>"
    " <signal name='SessionRemoved'><arg type='o'/></signal>"
    "</interface>"
    "<interface name='org.freedesktop.ConsoleKit.Session'>"
    " <method name='IsLocal'><arg type='b' direction='out'/></method>"
    " <method name='IsActive'><arg type='b' direction='out'/></method>"
    " <method name='GetX11Display'><arg type='s' direction='out'/></method>"
    " <method name='GetUnixUser'><arg type='u' direction='out'/></method>"
    " <method name='Lock'/>"
    " <signal name='ActiveChanged'><arg type='b'/></signal>"
    "</interface>"
    "<interface name='org.freedesktop.ScreenSaver'>"
    " <method name='GetActive'><arg type='b' direction='out'/></method>"
    " <method name='SimulateUserActivity'/>"
    " <method name='Lock'/>"
    "</interface>"
    "<interface name='org.gnome.ScreenSaver'>"
    " <method name='GetActive'><arg type='b' direction='out'/></method>"
    " <method name='Lock'/>"
    "</interface>"
    "<interface name='org.mate.ScreenSaver'>"
    " <method name='GetActive'><arg type='b' direction='out'/></method>"
    " <method name='SimulateUserActivity'/>"
    " <method name='Lock'/>"
    "</interface>"
    "<interface name='org.cinnamon.ScreenSaver'>"
    " <method name='GetActive'><arg type='b' direction='out'/></method>"
    " <method name='SimulateUserActivity'/>"
    " <method name='Lock'><arg type='s' direction='in'/></method>"
    "</interface>"
    "</node>";

GDBusNodeInfo* node_info = nullptr;

GDBusInterfaceInfo* interface_info(const char* name) {
    return g_dbus_node_info_lookup_interface(node_info, name);
}

// Which interfaces the node `node` (relative to the subtree's root) has.
std::vector<const char*> interfaces_of(const std::string& root, const char* node) {
    const std::string child = node ? node : "";
    if (root == login1_sessions)
        return child.empty() ? std::vector<const char*>{}
                             : std::vector<const char*>{"org.freedesktop.login1.Session"};
    if (child == "Manager")
        return {"org.freedesktop.ConsoleKit.Manager"};
    if (child.rfind("Session_", 0) == 0)
        return {"org.freedesktop.ConsoleKit.Session"};
    if (!child.empty())
        return {"org.freedesktop.ConsoleKit.Seat"};
    return {};
}

gchar** enumerate(GDBusConnection*, const char*, const char*, gpointer) {
    gchar** none = g_new0(gchar*, 1);
    return none;
}

GDBusInterfaceInfo** introspect(GDBusConnection*, const char*, const char* path, const char* node,
                                gpointer root) {
    (void)path;
    std::vector<const char*> names = interfaces_of(static_cast<const char*>(root), node);
    GPtrArray* infos = g_ptr_array_new();
    for (const char* name : names)
        g_ptr_array_add(infos, g_dbus_interface_info_ref(interface_info(name)));
    g_ptr_array_add(infos, nullptr);
    return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(infos, FALSE));
}

const GDBusInterfaceVTable* dispatch(GDBusConnection*, const char*, const char*, const char*,
                                     const char*, gpointer*, gpointer) {
    return &vtable;
}

const GDBusSubtreeVTable subtree_vtable = {enumerate, introspect, dispatch, {nullptr}};

bool own(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (!r)
        return false;
    g_variant_unref(r);
    return true;
}

void register_saver(const char* name, const char* path) {
    g_dbus_connection_register_object(bus, path, interface_info(name), &vtable, nullptr, nullptr,
                                      nullptr);
    own(name);
}

void set_field(session_t& s, const std::string& key, const std::string& value,
               std::vector<std::string>& changed) {
    auto note = [&](const char* name) { changed.push_back(name); };
    if (key == "uid") {
        s.uid = uint32_t(strtoul(value.c_str(), nullptr, 10));
        note("User");
    } else if (key == "display") {
        s.display = value;
        note("Display");
    } else if (key == "seat") {
        s.seat = value;
        note("Seat");
    } else if (key == "tty") {
        s.tty = value;
        note("TTY");
    } else if (key == "type") {
        s.type = value;
        note("Type");
    } else if (key == "class") {
        s.klass = value;
        note("Class");
    } else if (key == "service") {
        s.service = value;
        note("Service");
    } else if (key == "remote") {
        s.remote = value == "1";
        note("Remote");
    } else if (key == "active") {
        s.active = value == "1";
        note("Active");
    }
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb, id;
    in >> verb;
    if (verb == "session") {
        in >> id;
        session_t* s = find_session(id);
        const bool fresh = !s;
        if (fresh) {
            sessions.push_back(session_t{});
            s = &sessions.back();
            s->id = id;
        }
        std::vector<std::string> changed;
        std::string pair;
        bool quiet = false;
        while (in >> pair) {
            const size_t eq = pair.find('=');
            if (pair == "quiet=1")
                quiet = true;
            else if (eq != std::string::npos)
                set_field(*s, pair.substr(0, eq), pair.substr(eq + 1), changed);
        }
        if (fresh && quiet) {
        } else if (fresh)
            announce(*s);
        else
            properties_changed(*s, changed);
    } else if (verb == "announce") {
        in >> id;
        if (session_t* s = find_session(id))
            announce(*s);
    } else if (verb == "emit-removed") {
        in >> id;
        if (session_t* s = find_session(id))
            removed(*s);
    } else if (verb == "remove") {
        in >> id;
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (it->id == id) {
                const session_t gone = *it;
                sessions.erase(it);
                removed(gone);
                break;
            }
    } else if (verb == "activate") {
        in >> id;
        session_t* target = find_session(id);
        if (target) {
            for (session_t& s : sessions)
                if (&s != target && s.seat == target->seat && s.active) {
                    s.active = false;
                    properties_changed(s, {"Active"});
                }
            if (!target->active) {
                target->active = true;
                properties_changed(*target, {"Active"});
            }
        }
    } else if (verb == "emit-active") {
        in >> id;
        if (session_t* s = find_session(id))
            properties_changed(*s, {"Active"});
    } else if (verb == "seat-new") {
        in >> id;
        emit(login1_root, "org.freedesktop.login1.Manager", "SeatNew",
             g_variant_new("(so)", id.c_str(), ("/org/freedesktop/login1/seat/" + id).c_str()));
    } else if (verb == "fail") {
        in >> id;
        failing.insert(id);
    } else if (verb == "pass") {
        in >> id;
        failing.erase(id);
    } else if (verb == "delay") {
        int ms = 0;
        in >> id >> ms;
        delays[id] = ms;
    } else if (verb == "canreboot") {
        in >> can_reboot_answer;
    } else if (verb == "saver-active") {
        in >> id;
        saver_active = id == "1";
    } else if (verb == "quit") {
        g_main_loop_quit(loop);
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    say("done " + line);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    if (text) {
        std::string line(text, length);
        g_free(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            command(line);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <bus address> <services>\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    bus = g_dbus_connection_new_for_address_sync(
        argv[1],
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        fprintf(stderr, "no bus: %s\n", error->message);
        return 1;
    }
    node_info = g_dbus_node_info_new_for_xml(introspection, &error);
    if (!node_info) {
        fprintf(stderr, "introspection: %s\n", error->message);
        return 1;
    }
    const std::string services = std::string(",") + argv[2] + ",";
    auto wants = [&](const char* name) {
        return services.find(std::string(",") + name + ",") != std::string::npos;
    };
    const auto subtree_flags = G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES;
    if (wants("login1")) {
        // GDBus hands a subtree only the direct children of its root.
        g_dbus_connection_register_object(bus, login1_root,
                                          interface_info("org.freedesktop.login1.Manager"), &vtable,
                                          nullptr, nullptr, nullptr);
        g_dbus_connection_register_subtree(bus, login1_sessions, &subtree_vtable, subtree_flags,
                                           const_cast<char*>(login1_sessions), nullptr, nullptr);
        own("org.freedesktop.login1");
    }
    if (wants("consolekit")) {
        g_dbus_connection_register_subtree(bus, ck_root, &subtree_vtable, subtree_flags,
                                           const_cast<char*>(ck_root), nullptr, nullptr);
        own("org.freedesktop.ConsoleKit");
    }
    if (wants("mate"))
        register_saver("org.mate.ScreenSaver", "/org/mate/ScreenSaver");
    if (wants("gnome"))
        register_saver("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
    if (wants("cinnamon"))
        register_saver("org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver");
    if (wants("freedesktop"))
        register_saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");

    loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    say("ready");
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_object_unref(bus);
    return 0;
}
