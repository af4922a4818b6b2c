#include "ui/main/alias_panel.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "abook/alias_format.h"
#include "base/log/log.h"
#include "ui/button.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/label.h"
#include "vexnet/alias_names.h"

namespace ui::main {

namespace {

base::logger_t& alias_logger() {
    static base::logger_t logger("alias_panel");
    return logger;
}

constexpr const char* suffix = "@qx";
// The relay knows the name but its owner is offline.
constexpr uint32_t vexnet_client_offline_code = 34;

// `format` with its first "%s" replaced by `value` (a translated text is
// never used as a printf format).
base::string_t fill_in(const base::string_t& format, const base::string_t& value) {
    const std::string text = format.c_str();
    const size_t at = text.find("%s");
    if (at == std::string::npos)
        return format;
    return base::string_t((text.substr(0, at) + value.c_str() + text.substr(at + 2)).c_str());
}

base::ref_ptr_t<box_t> new_box(GtkOrientation orientation, int spacing) {
    return base::ref_ptr_t<box_t>(new box_t(gtk_box_new(orientation, spacing)));
}

void set_font(widget_t& widget, const char* font) {
    widget_apply_css(widget);
    (void)css_set_font(*widget.css_provider(), base::string_t(font));
}

}  // namespace

alias_listener_t::~alias_listener_t() = default;

bool alias_taken(result_t result, const vexnet::peer_info_t& peer) {
    if (result.succeeded())
        return peer.client_id != 0;
    return result.category() == result_category_vexnet &&
           result.code() == vexnet_client_offline_code;
}

base::string_t alias_with_suffix(const base::string_t& alias) {
    const std::string text = alias.c_str();
    const std::string end = suffix;
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        return alias;
    return base::string_t((text + end).c_str());
}

const char* alias_format_error_key(uint32_t format) {
    switch (format) {
    case abook::alias_format_invalid: return "qx.alias.invalid";
    case abook::alias_format_too_long: return "qx.alias.too_long";
    default: return "";
    }
}

// ---- alias_client_t ----

alias_client_t::alias_client_t(account::account_manager_t* manager) : manager_(manager) {
    if (!manager_)
        return;
    senders_.lookup = [manager](const base::string_t& alias) { manager->peer_notice_text(alias); };
    senders_.registration = [manager](const base::string_t& alias) {
        manager->send_service_text(alias);
    };
    manager_->add_peer_observer(this);
}

alias_client_t::alias_client_t(senders_t senders) : senders_(std::move(senders)) {}

alias_client_t::~alias_client_t() {
    if (manager_)
        manager_->remove_peer_observer(this);
}

void alias_client_t::add_alias_listener(alias_listener_t* listener) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void alias_client_t::remove_alias_listener(alias_listener_t* listener) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::erase(listeners_, listener);
}

void alias_client_t::check_alias(const base::string_t& alias) {
    alias_logger().info("looking alias %s up", alias.c_str());
    if (senders_.lookup)
        senders_.lookup(alias);
}

void alias_client_t::register_alias(const base::string_t& alias) {
    alias_logger().info("registering alias %s", alias.c_str());
    if (senders_.registration)
        senders_.registration(alias);
}

void alias_client_t::deliver_lookup(result_t result, const vexnet::peer_info_t& peer,
                                    const vexnet::address_t& address) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A copy: a listener may remove itself while it is told.
    const std::vector<alias_listener_t*> listeners = listeners_;
    for (alias_listener_t* listener : listeners)
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
            listener->on_alias_lookup(result, peer, address);
}

void alias_client_t::deliver_registration(result_t result, const base::string_t& alias) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::vector<alias_listener_t*> listeners = listeners_;
    for (alias_listener_t* listener : listeners)
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
            listener->on_alias_registered(result, alias);
}

void alias_client_t::on_peer_info(result_t result, const vexnet::peer_info_t& peer,
                                  const vexnet::address_t& address) {
    deliver_lookup(result, peer, address);
}

void alias_client_t::on_peer_text(result_t result, const base::string_t& text) {
    deliver_registration(result, text);
}

// ---- claim_alias_panel_t ----

claim_alias_panel_t::claim_alias_panel_t(gui_app_t& app, alias_client_t* client, options_t options)
    : event_box_layout_t(239, 243, 250, 0, false),
      app_(app),
      client_(client),
      options_(std::move(options)),
      dispatcher_(app.executor(), this),
      relay_state_(app.config(), 0, base::string_t("qx.vexnet.relay.state"),
                   [this] { on_gui([this] { update_state(); }); }),
      alias_(app.config(), 0, base::string_t("qx.vexnet.alias"),
             [this] { on_gui([this] { update_state(); }); }) {
    build();
    ui_dispatcher_attach(dispatcher_);
    if (client_)
        client_->add_alias_listener(this);

    base::string_t start = options_.suggestion ? options_.suggestion() : vexnet::suggested_alias();
    const std::string text = start.c_str();
    const size_t at = text.find('@');
    if (!text.empty() && at != 0 && at != std::string::npos)
        start = base::string_t(text.substr(0, at).c_str());
    gtk_entry_set_text(GTK_ENTRY(entry_), start.c_str());
    on_text_changed();
    update_state();
}

claim_alias_panel_t::~claim_alias_panel_t() {
    // First: no answer may reach the panel once it starts going.
    if (client_)
        client_->remove_alias_listener(this);
    ui_dispatcher_detach(dispatcher_);
    stop_timer();
}

void claim_alias_panel_t::build() {
    base::ref_ptr_t<box_t> left = new_box(GTK_ORIENTATION_HORIZONTAL, 0);
    base::ref_ptr_t<box_t> right = new_box(GTK_ORIENTATION_HORIZONTAL, 0);
    base::ref_ptr_t<box_t> centre = new_box(GTK_ORIENTATION_VERTICAL, 0);
    base::ref_ptr_t<box_t> top = new_box(GTK_ORIENTATION_VERTICAL, 0);
    base::ref_ptr_t<box_t> bottom = new_box(GTK_ORIENTATION_VERTICAL, 0);
    base::ref_ptr_t<box_t> content = new_box(GTK_ORIENTATION_VERTICAL, 5);
    gtk_widget_set_size_request(widget_gtk(*content), content_width, -1);
    pack_start(*left, true, true, 0);
    pack_start(*centre, false, false, 0);
    pack_start(*right, true, true, 0);
    box_pack_start(*centre, *top, true, true, 0);
    box_pack_start(*centre, *content, false, false, 0);
    box_pack_start(*centre, *bottom, true, true, 0);
    parts_.insert(parts_.end(), {left, right, centre, top, bottom, content});

    base::ref_ptr_t<box_t> title_row = new_box(GTK_ORIENTATION_HORIZONTAL, 5);
    base::ref_ptr_t<widget_t> icon(new plain_widget_t(gtk_image_new()));
    image_set_from_data(*icon, images::logo, 48, 48, 0);
    box_pack_start(*title_row, *icon, false, false, 0);
    parts_.push_back(icon);
    base::ref_ptr_t<label_t> title(new label_t());
    label_create(*title, translate(app_, "qx.alias.title"));
    set_font(*title, "DejaVu Sans Light 18");
    box_pack_start(*title_row, *title, false, false, 0);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*title_row)), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0),
                       TRUE, TRUE, 0);

    base::ref_ptr_t<box_t> spacer = new_box(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(widget_gtk(*spacer), -1, 5);

    std::string address = translate(app_, "qx.connect.share.myid").c_str();
    while (!address.empty() && address.back() == ':')
        address.pop_back();
    const base::string_t rest =
        fill_in(translate(app_, "qx.inst.alias.description3"), base::string_t(address.c_str()));
    std::string described = translate(app_, "qx.inst.alias.description2").c_str();
    described = described.empty() ? rest.c_str() : described + " " + rest.c_str();
    base::ref_ptr_t<label_t> description(new label_t());
    label_create(*description, base::string_t(described.c_str()));
    set_font(*description, "DejaVu Sans Light 10");
    gtk_label_set_xalign(GTK_LABEL(widget_gtk(*description)), 0);
    gtk_label_set_line_wrap(GTK_LABEL(widget_gtk(*description)), TRUE);

    strip_ = new event_box_layout_t(239, 243, 250, 0, false);
    gtk_widget_set_size_request(widget_gtk(strip_->inner()), -1, 20);
    status_ = new label_t();
    label_create(*status_, base::string_t());
    set_font(*status_, "DejaVu Sans Light 12");
    strip_->pack_start(*status_, false, false, 5);

    base::ref_ptr_t<box_t> entry_row = new_box(GTK_ORIENTATION_HORIZONTAL, 5);
    base::ref_ptr_t<label_t> hint(new label_t());
    label_create(*hint, translate(app_, "qx.alias.alias_hint"));
    entry_ = gtk_entry_new();
    register_ = new push_button_t(128, 255, 128);
    register_->set_text(translate(app_, "qx.alias.claim_alias"));
    gtk_widget_set_size_request(widget_gtk(*register_), button_width, -1);
    close_ = new image_button_t();
    close_->set_text(translate(app_, "qx.about.close"));
    gtk_widget_set_size_request(widget_gtk(*close_), button_width, -1);
    box_pack_start(*entry_row, *hint, false, false, 0);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*entry_row)), entry_, TRUE, TRUE, 0);
    box_pack_start(*entry_row, *register_, false, false, 0);
    box_pack_start(*entry_row, *close_, false, false, 0);

    for (widget_t* part : std::initializer_list<widget_t*>{
             title_row.get(), spacer.get(), description.get(), strip_.get(), entry_row.get()})
        box_pack_start(*content, *part, false, false, 0);
    parts_.insert(parts_.end(), {title_row, title, spacer, description, entry_row, hint});

    // Named for the widget map of the runs between processes.
    gtk_widget_set_name(entry_, "alias_entry");
    gtk_widget_set_name(widget_gtk(*register_), "alias_register");
    gtk_widget_set_name(widget_gtk(*close_), "alias_close");
    gtk_widget_set_name(widget_gtk(*status_), "alias_status");
    register_->on_clicked([this] { claim(); });
    close_->on_clicked([this] {
        if (options_.close)
            options_.close();
    });
    g_signal_connect_swapped(entry_, "activate",
                             G_CALLBACK(+[](claim_alias_panel_t* self) { self->claim(); }), this);
    g_signal_connect_swapped(
        entry_, "changed", G_CALLBACK(+[](claim_alias_panel_t* self) { self->on_text_changed(); }),
        this);
    gtk_widget_show_all(widget_gtk(*this));
    set_register_enabled(false);
}

GtkWidget* claim_alias_panel_t::register_button() const { return widget_gtk(*register_); }
GtkWidget* claim_alias_panel_t::close_button() const { return widget_gtk(*close_); }

base::string_t claim_alias_panel_t::status_text() const {
    return base::string_t(gtk_label_get_text(GTK_LABEL(widget_gtk(*status_))));
}

base::string_t claim_alias_panel_t::typed() const {
    return base::string_t(gtk_entry_get_text(GTK_ENTRY(entry_)));
}

void claim_alias_panel_t::on_gui(const std::function<void()>& job) {
    if (app_.is_gui_thread()) {
        job();
        return;
    }
    ui_dispatcher_post(dispatcher_, base::closure_t([job] { job(); }), this);
}

void claim_alias_panel_t::show_status(tone_t tone, const base::string_t& text) {
    tone_ = tone;
    switch (tone) {
    case tone_t::neutral: strip_->set_background(239, 243, 250); break;
    case tone_t::error: strip_->set_background(236, 28, 36); break;
    case tone_t::success: strip_->set_background(46, 151, 62); break;
    }
    if (tone == tone_t::neutral || text.empty()) {
        label_set_text(*status_, base::string_t());
        return;
    }
    // The text may carry an alias from the network: escaped, never markup.
    label_set_markup(*status_, base::string_t("<span foreground=\"#FFFFFF\"><b>") +
                                   markup_escape(text) + base::string_t("</b></span>"));
}

void claim_alias_panel_t::set_register_enabled(bool enabled) {
    register_enabled_ = enabled;
    gtk_widget_set_sensitive(widget_gtk(*register_), enabled);
}

void claim_alias_panel_t::stop_timer() {
    if (check_timer_ != 0)
        g_source_remove(check_timer_);
    check_timer_ = 0;
}

void claim_alias_panel_t::on_text_changed() {
    stop_timer();
    set_register_enabled(false);
    const base::string_t text = typed();
    if (text.empty()) {
        show_status(tone_t::neutral, base::string_t());
        return;
    }
    const uint32_t format = abook::alias_check_format(text);
    if (format != abook::alias_format_ok) {
        show_status(tone_t::error, translate(app_, alias_format_error_key(format)));
        return;
    }
    // Neutral while the check waits: an earlier answer's verdict no longer
    // holds for this text.
    if (!registered_ && tone_ == tone_t::error && relay_state_.load_u64() &&
        *relay_state_.load_u64() == 2)
        show_status(tone_t::neutral, base::string_t());
    check_timer_ = g_timeout_add(
        check_delay_ms,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<claim_alias_panel_t*>(data);
            self->check_timer_ = 0;
            self->check_availability();
            return G_SOURCE_REMOVE;
        },
        this);
}

void claim_alias_panel_t::check_availability() {
    const base::string_t text = typed();
    if (text.empty()) {
        show_status(tone_t::neutral, base::string_t());
        set_register_enabled(false);
        return;
    }
    if (abook::alias_check_format(text) != abook::alias_format_ok)
        return;
    if (client_)
        client_->check_alias(alias_with_suffix(text));
}

void claim_alias_panel_t::on_alias_lookup(result_t result, const vexnet::peer_info_t& peer,
                                          const vexnet::address_t& address) {
    ui_dispatcher_post(dispatcher_, base::closure_t([this, result, peer, address] {
                           on_lookup_answer(result, peer, address);
                       }),
                       this);
}

void claim_alias_panel_t::on_alias_registered(result_t result, const base::string_t& alias) {
    on_gui([this, result, alias] { on_registration_answer(result, alias); });
}

void claim_alias_panel_t::on_lookup_answer(result_t result, const vexnet::peer_info_t& peer,
                                           const vexnet::address_t& address) {
    // The service answers with the address it was asked for: an answer
    // for an older text is dropped.
    if (address != vexnet::address_t::from_alias(alias_with_suffix(typed())) || registered_)
        return;
    if (!gtk_widget_get_sensitive(entry_))
        return;
    if (alias_taken(result, peer)) {
        show_status(tone_t::error, translate(app_, "qx.alias.taken"));
        set_register_enabled(false);
        return;
    }
    show_status(tone_t::neutral, base::string_t());
    set_register_enabled(true);
}

void claim_alias_panel_t::claim() {
    if (!register_enabled_)
        return;
    stop_timer();
    const base::string_t alias = alias_with_suffix(typed());
    if (client_)
        client_->register_alias(alias);
    claiming_ = true;
    show_status(tone_t::neutral, base::string_t());
    gtk_widget_set_sensitive(entry_, FALSE);
    set_register_enabled(false);
}

void claim_alias_panel_t::on_registration_answer(result_t result, const base::string_t& alias) {
    // Setting the text would start a check of its own.
    g_signal_handlers_block_matched(entry_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_entry_set_text(GTK_ENTRY(entry_), alias.c_str());
    g_signal_handlers_unblock_matched(entry_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    stop_timer();
    set_register_enabled(false);
    claiming_ = false;
    if (result.succeeded()) {
        registered_ = true;
        show_status(tone_t::success, fill_in(translate(app_, "qx.alias.registered"), alias));
        gtk_widget_set_sensitive(entry_, FALSE);
        return;
    }
    alias_logger().info("registration of %s refused: %s", alias.c_str(), result.to_name().c_str());
    show_status(tone_t::error, fill_in(translate(app_, "qx.alias.already_registered"), alias));
    gtk_widget_set_sensitive(entry_, TRUE);
    gtk_widget_grab_focus(entry_);
}

void claim_alias_panel_t::update_state() {
    const uint64_t* state = relay_state_.load_u64();
    if (state && *state == 2) {
        const base::string_t alias = alias_.load_string();
        set_register_enabled(false);
        // "@" marks a registered alias; a bare name is a left-over.
        if (alias.empty() || alias.find(base::string_t("@")) < 0) {
            if (!registered_ && !claiming_) {
                show_status(tone_t::neutral, base::string_t());
                gtk_widget_set_sensitive(entry_, TRUE);
                // Connected again: what is typed is checked now.
                on_text_changed();
            }
            return;
        }
        // Mid-registration the service records the alias before it
        // answers: the answer decides what shows.
        if (registered_ || claiming_)
            return;
        show_status(tone_t::error, fill_in(translate(app_, "qx.alias.already_registered"), alias));
        gtk_widget_set_sensitive(entry_, FALSE);
        return;
    }
    if (registered_)
        return;
    if (claiming_) {
        // A registration out when the connection went has no answer to
        // wait for: the user may try again once connected.
        claiming_ = false;
        gtk_widget_set_sensitive(entry_, TRUE);
    }
    show_status(tone_t::error, translate(app_, "qx.alias.offline"));
    set_register_enabled(false);
}

}  // namespace ui::main
