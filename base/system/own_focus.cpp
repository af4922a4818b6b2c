// base/system/own_focus.cpp: the focus record under its process-wide mutex.
#include "base/system/own_focus.h"

#include "base/threads/lock.h"

namespace base {
namespace {

struct focus_record_t {
    recursive_mutex_t mutex;
    uint64_t xid = 0;
};

focus_record_t& record() {
    static focus_record_t* r = new focus_record_t;  // never destroyed: read at exit
    return *r;
}

}  // namespace

void own_focus_set(uint64_t xid) {
    mutex_guard_t guard(record().mutex);
    record().xid = xid;
}

void own_focus_clear_if(uint64_t xid) {
    mutex_guard_t guard(record().mutex);
    if (record().xid == xid)
        record().xid = 0;
}

uint64_t own_focus_get() {
    mutex_guard_t guard(record().mutex);
    return record().xid;
}

}  // namespace base
