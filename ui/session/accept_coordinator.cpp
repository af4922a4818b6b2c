#include "ui/session/accept_coordinator.h"

#include <glib.h>

#include <algorithm>

#include "base/config/config_store.h"
#include "base/errors/result.h"
#include "ui/gui_app.h"

namespace ui::session {
namespace {

constexpr uint32_t deskrt_channel = 0x01;

// "qx.features.accept", read at each session. A text that is no flag
// refuses: admitting peers on a broken setting is the worse mistake.
bool accept_enabled(const base::config_store_t& config, const base::logger_t& log) {
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, base::string_t("qx.features.accept"),
                         text, nullptr, nullptr))
        return true;
    bool on = false;
    if (!base::string_to_bool(text, on)) {
        log.error("qx.features.accept holds no flag; incoming sessions are refused");
        return false;
    }
    return on;
}

}  // namespace

struct accept_coordinator_t::waiting_page_t {
    accept_coordinator_t* owner = nullptr;
    base::ref_ptr_t<service::accept_item_t> item;
    guint timer = 0;
};

accept_coordinator_t::accept_coordinator_t(gui_app_t& app, i_backend_app_t& backend, uint32_t uid,
                                           uint32_t page_wait_ms)
    : app_(app), backend_(backend), uid_(uid), page_wait_ms_(page_wait_ms) {
    ui_dispatcher_init(dispatcher_, app.executor(), this);
    ui_dispatcher_attach(dispatcher_);
}

accept_coordinator_t::~accept_coordinator_t() { close(); }

void accept_coordinator_t::close() {
    closed_.store(true);
    ui_dispatcher_detach(dispatcher_);
    for (const auto& page : waiting_)
        g_source_remove(page->timer);
    waiting_.clear();
    // The records outlive their pages: a session's thread that still
    // reports reaches no page from now on.
    window_.reset();
}

base::ref_ptr_t<service::accept_item_t> accept_coordinator_t::new_session(
    service::backend_session_t& session) {
    base::ref_ptr_t<service::accept_item_t> item;
    if (!accept_enabled(app_.config(), logger_)) {
        logger_.info("incoming sessions are switched off: the session ends");
        session.end_session(desk_rt_logon_disabled);
        return item;
    }
    if (!backend_.display_server_supported()) {
        if (session.request_channels() & deskrt_channel) {
            logger_.info("no supported display server for a desktop session: it ends");
            session.end_session(display_server_not_supported);
            return item;
        }
        // Files or a tunnel need no screen: the session runs without a page.
        return accept_window_t::make_item(app_, session);
    }
    item = accept_window_t::make_item(app_, session);
    if (closed_.load()) {
        logger_.info("the backend closes: the session gets no page");
        return item;
    }
    if (app_.executor().is_gui_thread()) {
        show(item);
        return item;
    }
    ui_dispatcher_post(
        dispatcher_,
        [this, item] {
            auto page = std::make_unique<waiting_page_t>();
            page->owner = this;
            page->item = item;
            page->timer = g_timeout_add(
                page_wait_ms_,
                +[](gpointer data) -> gboolean {
                    auto* waiting = static_cast<waiting_page_t*>(data);
                    waiting->timer = 0;
                    waiting->owner->show_waiting(waiting);
                    return G_SOURCE_REMOVE;
                },
                page.get());
            waiting_.push_back(std::move(page));
        },
        this);
    return item;
}

void accept_coordinator_t::session_started(service::backend_session_t& session) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& page) {
        return page->timer != 0 && page->item->belongs_to(&session);
    });
    if (it == waiting_.end())
        return;
    g_source_remove((*it)->timer);
    (*it)->timer = 0;
    // After the start that called here has finished.
    const waiting_page_t* page = it->get();
    ui_dispatcher_post(
        dispatcher_, [this, page] { show_waiting(page); }, this);
}

void accept_coordinator_t::show_waiting(const waiting_page_t* page) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const auto& p) { return p.get() == page; });
    if (it == waiting_.end())
        return;
    const base::ref_ptr_t<service::accept_item_t> item = (*it)->item;
    if ((*it)->timer)
        g_source_remove((*it)->timer);
    waiting_.erase(it);
    show(item);
}

void accept_coordinator_t::show(const base::ref_ptr_t<service::accept_item_t>& item) {
    if (closed_.load())
        return;
    if (!item->session()) {
        logger_.info("the session ended before its page was shown");
        return;
    }
    if (!window_) {
        window_ = std::make_unique<accept_window_t>(app_, backend_, uid_);
        window_->create();
        window_->show();
    }
    if (!window_->show_item(item))
        return;
    if (backend_.hide_accept_window())
        window_->hide();
    else if (backend_.iconify_accept_window())
        window_->iconify();
    else
        window_->present();
}

void accept_coordinator_t::session_ended(service::backend_session_t& session) {
    if (window_)
        window_->remove_session(session);
}

}  // namespace ui::session
