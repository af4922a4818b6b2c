#include "backend/compositing_watch.h"

#include <cstdio>

#include "x11/event_dispatcher.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace session {

namespace {

constexpr unsigned long owner_notices = XFixesSetSelectionOwnerNotifyMask |
                                        XFixesSelectionWindowDestroyNotifyMask |
                                        XFixesSelectionClientCloseNotifyMask;

Atom cm_selection(Display* d) {
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", XDefaultScreen(d));
    return XInternAtom(d, name, False);
}

template <typename F>
void on_x_thread(base::x11_event_dispatcher_t& dispatcher, F&& work) {
    if (dispatcher.is_own_thread() || !dispatcher.is_running())
        work();
    else
        dispatcher.send(base::closure_t([&work] { work(); }));
}

}  // namespace

compositing_watch_t::compositing_watch_t(base::x11_event_dispatcher_t& dispatcher)
    : dispatcher_(dispatcher) {}

compositing_watch_t::~compositing_watch_t() { stop(); }

bool compositing_watch_t::start() {
    if (watching_.load())
        return true;
    on_x_thread(dispatcher_, [this] {
        Display* d = dispatcher_.display()->native();
        int error_base = 0;
        if (!XFixesQueryExtension(d, &event_base_, &error_base))
            return;
        atom_ = cm_selection(d);
        // The handler first, then the selection, then the owner: a change
        // after the read comes as a notice.
        dispatcher_.add_handler(
            uint32_t(event_base_ + XFixesSelectionNotify),
            [this](const base::x11_event_t& event) {
                const auto* notice =
                    reinterpret_cast<const XFixesSelectionNotifyEvent*>(event.event);
                if (notice->selection != atom_)
                    return;
                composited_ =
                    notice->subtype == XFixesSetSelectionOwnerNotify && notice->owner != 0;
            },
            this);
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), atom_, owner_notices);
        composited_ = XGetSelectionOwner(d, atom_) != 0;
        watching_ = true;
    });
    return watching_.load();
}

void compositing_watch_t::stop() {
    if (!watching_.exchange(false))
        return;
    dispatcher_.remove_handler(uint32_t(event_base_ + XFixesSelectionNotify), this);
    on_x_thread(dispatcher_, [this] {
        Display* d = dispatcher_.display()->native();
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), atom_, 0);
        XFlush(d);
    });
}

bool compositing_watch_t::composited() const {
    if (watching_.load())
        return composited_.load();
    Display* d = dispatcher_.display()->native();
    return XGetSelectionOwner(d, cm_selection(d)) != 0;
}

}  // namespace session
