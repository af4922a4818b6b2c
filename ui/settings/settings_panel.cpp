#include "ui/settings/settings_panel.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/settings/about_page.h"
#include "ui/settings/audio_page.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/connection_page.h"
#include "ui/settings/display_page.h"
#include "ui/settings/file_transfer_page.h"
#include "ui/settings/interface_page.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/placeholder_page.h"
#include "ui/settings/privacy_page.h"
#include "ui/settings/recording_page.h"
#include "ui/settings/security_page.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/vpn_page.h"
#include "ui/settings/wol_page.h"

namespace settings {

settings_host_t::settings_host_t() = default;
settings_host_t::~settings_host_t() = default;
dialog_host_t::~dialog_host_t() = default;
password_request_target_t::~password_request_target_t() = default;

base::ref_ptr_t<ui::settings_page_t> default_page(uint32_t id, const page_context_t& context) {
    if (id == page_security)
        return base::ref_ptr_t<ui::settings_page_t>(new security_page_t(context));
    if (id == page_vpn)
        return base::ref_ptr_t<ui::settings_page_t>(new vpn_page_t(context));
    if (id == page_about)
        return base::ref_ptr_t<ui::settings_page_t>(new about_page_t(context));
    if (id == page_capture)
        return base::ref_ptr_t<ui::settings_page_t>(new capture_page_t(context));
    if (id == page_file_transfer)
        return base::ref_ptr_t<ui::settings_page_t>(new file_transfer_page_t(context));
    if (id == page_display)
        return base::ref_ptr_t<ui::settings_page_t>(new display_page_t(context));
    if (id == page_connection)
        return base::ref_ptr_t<ui::settings_page_t>(new connection_page_t(context));
    if (id == page_interface)
        return base::ref_ptr_t<ui::settings_page_t>(new interface_page_t(context));
    if (id == page_privacy)
        return base::ref_ptr_t<ui::settings_page_t>(new privacy_page_t(context));
    if (id == page_recording)
        return base::ref_ptr_t<ui::settings_page_t>(new recording_page_t(context));
    if (id == page_audio)
        return base::ref_ptr_t<ui::settings_page_t>(new audio_page_t(context));
    if (id == page_wol)
        return base::ref_ptr_t<ui::settings_page_t>(new wol_page_t(context));
    const planned_page_t* row = nullptr;
    static const std::vector<planned_page_t> all = plan_pages(panel_switches_t{}, false);
    for (const planned_page_t& p : all)
        if (p.id == id)
            row = &p;
    const base::string_t title =
        row ? ui::translate(*context.app, row->title_key) : base::string_t();
    return base::ref_ptr_t<ui::settings_page_t>(new placeholder_page_t(id, title));
}

settings_panel_t::settings_panel_t(ui::gui_app_t& app, settings_host_t* host,
                                   ui::server_time_source_t* time,
                                   ui::settings_frame_owner_t* view_host, page_factory_t factory)
    : factory_(factory.is_set() ? factory : page_factory_t(&default_page)),
      outer_(255, 255, 255, 0),
      frame_(view_host) {
    // Each page is built when first shown: the window opens with one page
    // built instead of all of them.
    frame_.build_pages_when_selected(true);
    context_.app = &app;
    context_.host = host;
    context_.dialogs = this;
    context_.time = time;
}

settings_panel_t::~settings_panel_t() {
    if (dialog_)
        outer_.remove_child_widget(*dialog_);
}

ui::widget_t& settings_panel_t::build_pages(bool global) {
    if (built_)
        return outer_;
    built_ = true;
    global_ = global;
    outer_.pack_start(frame_, true, true, 0);
    frame_.set_title(ui::translate(*context_.app, global ? "qx.cfg.glob_title" : "qx.cfg.title"));
    const panel_switches_t switches = read_panel_switches(context_.app->config());
    for (const planned_page_t& p : plan_pages(switches, global)) {
        base::ref_ptr_t<ui::settings_page_t> page = factory_(p.id, context_);
        if (!page)
            continue;
        if (p.gap_before)
            frame_.add_gap(-1, 30);
        const uint32_t index = frame_.add_page_from_images(
            ui::translate(*context_.app, p.title_key), ui::images::screen, ui::embedded_image_t{},
            page, uint8_t(p.id));
        // A name per page for the widget map, which tests aim clicks with.
        gtk_widget_set_name(ui::widget_gtk(frame_.entry_at(index).holder->nav_item()),
                            base::string_t::format("settings_nav_%u", unsigned(p.id)).c_str());
    }
    gtk_widget_show_all(ui::widget_gtk(outer_));
    log_.info("%s settings built with %u pages", global ? "machine" : "user", frame_.page_count());
    return outer_;
}

void settings_panel_t::build(GtkBox* box) {
    build_pages(false);
    gtk_box_pack_start(box, ui::widget_gtk(outer_), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(box));
}

void settings_panel_t::on_show() {
    if (frame_.page_count() == 0)
        return;
    base::ref_ptr_t<ui::settings_page_t> page = frame_.current_page();
    if (page)
        page->on_show();
}

uint32_t settings_panel_t::current_page_id() const {
    if (frame_.page_count() == 0)
        return 0;
    return frame_.current_holder()->id();
}

bool settings_panel_t::select_page(uint32_t id) {
    const bool found = frame_.select_page_by_id(page_target(id));
    if (found && id == page_set_password) {
        base::ref_ptr_t<ui::settings_page_t> page = frame_.find_page(page_security);
        if (auto* target = dynamic_cast<password_request_target_t*>(page.get())) {
            target->set_keep_password_dialog(password_request_);
            target->request_password_dialog();
        }
        password_request_ = false;
    }
    return found;
}

void settings_panel_t::show_dialog(ui::widget_t& dialog) {
    if (dialog_ == &dialog)
        return;
    if (dialog_)
        outer_.remove_child_widget(*dialog_);
    hide_frame();
    outer_.pack_start(dialog, true, true, 0);
    gtk_widget_show_all(ui::widget_gtk(dialog));
    dialog_ = &dialog;
}

void settings_panel_t::close_dialog() {
    if (dialog_) {
        outer_.remove_child_widget(*dialog_);
        dialog_ = nullptr;
    }
    gtk_widget_show(ui::widget_gtk(frame_));
}

void settings_panel_t::hide_frame() { gtk_widget_hide(ui::widget_gtk(frame_)); }

}  // namespace settings
