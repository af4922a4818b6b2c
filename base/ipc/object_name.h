// base/ipc/object_name.h: names of the system objects that processes share
// (shared-memory segments, process-shared mutexes, named events).
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {

// How far an object is shared. Only kind and session travel with the name;
// neither enters the system name.
enum class object_kind_t : uint8_t {
    none = 0,
    global = 1,   // every user of the machine
    local = 2,    // one installation (a portable copy)
    session = 3,  // one desktop session
};

// A value type. The system name is "<scope>_<name>"; for example scope
// "qx" and name "642_gsystem_shm" give "qx_642_gsystem_shm".
class object_name_t {
public:
    // Kind none, empty scope and name, session 0.
    object_name_t();
    // A `session` kind with session 0 becomes `global`.
    object_name_t(object_kind_t kind, const string_t& scope, const string_t& name,
                  uint32_t session);

    static object_name_t make_global(const string_t& scope, const string_t& name);
    static object_name_t make_local(const string_t& scope, const string_t& name);
    static object_name_t make_session(const string_t& scope, const string_t& name,
                                      uint32_t session);

    // "%s_%s" of scope and name.
    string_t system_name() const;
    // Same kind, scope and session; the name gets "_<suffix>" appended
    // (nothing for an empty suffix). Session 0 of kind `session` gives
    // `global`, as in the constructor.
    object_name_t with_suffix(const string_t& suffix) const;
    // The name becomes "<prefix>_<name>".
    object_name_t with_prefix(const string_t& prefix) const;
    void set_scope(const string_t& scope) { scope_ = scope; }

    object_kind_t kind() const { return kind_; }
    const string_t& name() const { return name_; }
    const string_t& scope() const { return scope_; }
    uint32_t session() const { return session_; }

private:
    object_kind_t kind_;
    string_t name_;
    string_t scope_;
    uint32_t session_;
};

}  // namespace base
