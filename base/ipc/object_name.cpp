#include "base/ipc/object_name.h"

namespace base {

namespace {

object_kind_t effective_kind(object_kind_t kind, uint32_t session) {
    // Session 0 is the machine's own session: shared like a global object.
    return kind == object_kind_t::session && session == 0 ? object_kind_t::global : kind;
}

}  // namespace

object_name_t::object_name_t() : kind_(object_kind_t::none), session_(0) {}

object_name_t::object_name_t(object_kind_t kind, const string_t& scope, const string_t& name,
                             uint32_t session)
    : kind_(effective_kind(kind, session)), name_(name), scope_(scope), session_(session) {}

object_name_t object_name_t::make_global(const string_t& scope, const string_t& name) {
    return object_name_t(object_kind_t::global, scope, name, 0);
}

object_name_t object_name_t::make_local(const string_t& scope, const string_t& name) {
    return object_name_t(object_kind_t::local, scope, name, 0);
}

object_name_t object_name_t::make_session(const string_t& scope, const string_t& name,
                                          uint32_t session) {
    return object_name_t(object_kind_t::session, scope, name, session);
}

string_t object_name_t::system_name() const {
    return string_t::format("%s_%s", scope_.c_str(), name_.c_str());
}

object_name_t object_name_t::with_suffix(const string_t& suffix) const {
    if (suffix.empty())
        return object_name_t(kind_, scope_, name_, session_);
    return object_name_t(kind_, scope_, string_t::format("%s_%s", name_.c_str(), suffix.c_str()),
                         session_);
}

object_name_t object_name_t::with_prefix(const string_t& prefix) const {
    return object_name_t(kind_, scope_, string_t::format("%s_%s", prefix.c_str(), name_.c_str()),
                         session_);
}

}  // namespace base
