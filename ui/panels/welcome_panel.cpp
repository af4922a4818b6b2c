#include "ui/panels/welcome_panel.h"

#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

namespace {

struct welcome_feature_t {
    const char* key;
    panel_picture_t picture;
};

const welcome_feature_t welcome_features[5] = {
    {"qx.welcome.v6.recording", panel_picture_t::welcome_recording},
    {"qx.welcome.v6.wake_on_lan", panel_picture_t::welcome_wake_on_lan},
    {"qx.welcome.v6.group_policies", panel_picture_t::welcome_policies},
    {"qx.welcome.v6.two_factor_auth", panel_picture_t::welcome_two_factor},
    {"qx.welcome.v6.android_abook", panel_picture_t::welcome_abook},
};

void welcome_font(widget_t& widget, const char* font) {
    widget_apply_css(widget);
    (void)css_set_font(*widget.css_provider(), base::string_t(font));
}

base::ref_ptr_t<box_t> welcome_box(GtkOrientation orientation, int spacing) {
    return base::ref_ptr_t<box_t>(new box_t(gtk_box_new(orientation, spacing)));
}

base::ref_ptr_t<widget_t> illustration(panel_picture_t which) {
    base::ref_ptr_t<widget_t> image(new plain_widget_t(gtk_image_new()));
    image_set_from_data(*image, panel_picture(which), -1, welcome_panel_t::illustration_height, 0);
    return image;
}

}  // namespace

base::string_t welcome_title_text(const base::string_t& long_title,
                                  const base::version_t& version) {
    return long_title + base::string_t::format(" %u.%u", version.major, version.minor);
}

bool alias_prompt_wanted(const base::string_t& alias, bool installed) {
    return installed && alias.find(base::string_t("@")) < 0;
}

welcome_panel_t::welcome_panel_t(gui_app_t& app, welcome_actions_t actions, bool installed)
    : event_box_layout_t(239, 243, 250, 10),
      app_(app),
      actions_(std::move(actions)),
      installed_(installed),
      dispatcher_(app.executor(), this),
      alias_(app.config(), 0, base::string_t("qx.vexnet.alias"), [this] { update(); }) {
    title_ = new label_t();
    label_create(*title_, welcome_title_text(translate(app_, "qx.welcome.longtitle"),
                                             base::program_version()));
    welcome_font(*title_, "DejaVu Sans Bold 30");

    base::ref_ptr_t<box_t> row_1 = centred_row(40, {});
    base::ref_ptr_t<box_t> row_2 = centred_row(40, {});
    for (uint32_t i = 0; i < 5; ++i) {
        base::ref_ptr_t<box_t> item = feature_item(i);
        // The fillers stand at both ends: items go before the last one.
        box_t& row = i < 2 ? *row_1 : *row_2;
        box_pack_start(row, *item, false, false, 0);
        gtk_box_reorder_child(GTK_BOX(widget_gtk(row)), widget_gtk(*item),
                              int(i < 2 ? i : i - 2) + 1);
        parts_.push_back(item);
    }

    base::ref_ptr_t<box_t> row_3 = centred_row(40, {});
    int position = 1;
    const auto add_section = [&](const base::ref_ptr_t<box_t>& section) {
        box_pack_start(*row_3, *section, false, false, 0);
        gtk_box_reorder_child(GTK_BOX(widget_gtk(*row_3)), widget_gtk(*section), position++);
        parts_.push_back(section);
    };

    base::config_binding_t accept(app_.config(), 0, base::string_t("qx.features.accept"));
    base::config_binding_t security(app_.config(), 0, base::string_t("qx.ui.cfg_enable_security"));
    alias_button_ = action_button(204, 208, 196, "qx.inst.alias.set", true);
    alias_button_->on_clicked([this] {
        if (actions_.register_alias)
            actions_.register_alias();
    });
    if (accept.load_bool() && actions_.register_alias) {
        base::ref_ptr_t<box_t> section = welcome_box(GTK_ORIENTATION_VERTICAL, 5);
        alias_content_[0] = illustration(panel_picture_t::welcome_alias);
        alias_content_[1] = centred_row(0, {alias_button_.get()});
        alias_content_[2] = wrapped_text(translate(app_, "qx.inst.alias.description1"));
        for (const auto& part : alias_content_)
            box_pack_start(*section, *part, false, false, 0);
        add_section(section);
        alias_packed_ = true;
    }

    start_button_ = action_button(236, 28, 36, "qx.welcome.start", false);
    start_button_->on_clicked([this] {
        if (actions_.get_started)
            actions_.get_started();
    });
    {
        base::ref_ptr_t<box_t> section = welcome_box(GTK_ORIENTATION_VERTICAL, 5);
        base::ref_ptr_t<box_t> above = welcome_box(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_size_request(widget_gtk(*above), -1, 50);
        base::ref_ptr_t<box_t> below = welcome_box(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_size_request(widget_gtk(*below), -1, 60);
        base::ref_ptr_t<label_t> text = wrapped_text(translate(app_, "qx.welcome.v5.much_more"));
        base::ref_ptr_t<box_t> buttons = centred_row(0, {start_button_.get()});
        for (widget_t* part :
             std::initializer_list<widget_t*>{above.get(), text.get(), below.get(), buttons.get()})
            box_pack_start(*section, *part, false, false, 0);
        parts_.insert(parts_.end(), {above, below, text, buttons});
        add_section(section);
    }

    password_button_ = action_button(204, 208, 196, "qx.welcome.password", true);
    password_button_->set_images(panel_picture(panel_picture_t::shield),
                                 panel_picture(panel_picture_t::shield));
    password_button_->on_clicked([this] {
        if (actions_.set_password)
            actions_.set_password();
        gtk_widget_queue_draw(widget_gtk(*this));
    });
    if (security.load_bool() && actions_.set_password) {
        base::ref_ptr_t<box_t> section = welcome_box(GTK_ORIENTATION_VERTICAL, 5);
        base::ref_ptr_t<widget_t> image = illustration(panel_picture_t::welcome_password);
        base::ref_ptr_t<box_t> buttons = centred_row(0, {password_button_.get()});
        base::ref_ptr_t<label_t> text = wrapped_text(translate(app_, "qx.welcome.password.2nd"));
        for (widget_t* part :
             std::initializer_list<widget_t*>{image.get(), buttons.get(), text.get()})
            box_pack_start(*section, *part, false, false, 0);
        parts_.insert(parts_.end(), {image, buttons, text});
        add_section(section);
        password_packed_ = true;
    }

    base::ref_ptr_t<box_t> top = welcome_box(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(widget_gtk(*top), -1, 20);
    base::ref_ptr_t<box_t> bottom = welcome_box(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(widget_gtk(*bottom), -1, 20);
    pack_start(*top, true, true, 0);
    pack_start(*title_, false, false, 0);
    // The title centred like the rows.
    gtk_widget_set_halign(widget_gtk(*title_), GTK_ALIGN_CENTER);
    for (box_t* row : {row_1.get(), row_2.get(), row_3.get()})
        pack_start(*row, false, false, 0);
    pack_start(*bottom, true, true, 0);
    parts_.insert(parts_.end(), {top, bottom, row_1, row_2, row_3});

    gtk_widget_show_all(widget_gtk(*this));
    // The host's show-all when it adds the tab must not bring back what
    // update hid.
    if (alias_packed_)
        for (const auto& part : alias_content_)
            gtk_widget_set_no_show_all(widget_gtk(*part), TRUE);
    ui_dispatcher_attach(dispatcher_);
    update();
}

welcome_panel_t::~welcome_panel_t() { ui_dispatcher_detach(dispatcher_); }

base::ref_ptr_t<box_t> welcome_panel_t::feature_item(uint32_t which) {
    const welcome_feature_t& feature = welcome_features[which % 5];
    base::ref_ptr_t<box_t> item = welcome_box(GTK_ORIENTATION_VERTICAL, 5);
    base::ref_ptr_t<widget_t> image = illustration(feature.picture);
    base::ref_ptr_t<label_t> heading(new label_t());
    label_create(*heading, translate(app_, feature.key));
    welcome_font(*heading, "DejaVu Sans Bold 14");
    base::ref_ptr_t<label_t> text =
        wrapped_text(translate(app_, base::string_t(feature.key) + base::string_t(".2nd")));
    for (widget_t* part : std::initializer_list<widget_t*>{image.get(), heading.get(), text.get()})
        box_pack_start(*item, *part, false, false, 0);
    parts_.insert(parts_.end(), {image, heading, text});
    return item;
}

base::ref_ptr_t<box_t> welcome_panel_t::centred_row(int spacing,
                                                    std::initializer_list<widget_t*> parts) {
    base::ref_ptr_t<box_t> row = welcome_box(GTK_ORIENTATION_HORIZONTAL, spacing);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*row)), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE,
                       TRUE, 0);
    for (widget_t* part : parts)
        box_pack_start(*row, *part, false, false, 0);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*row)), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE,
                       TRUE, 0);
    return row;
}

base::ref_ptr_t<push_button_t> welcome_panel_t::action_button(int r, int g, int b, const char* key,
                                                              bool black_text) {
    base::ref_ptr_t<push_button_t> button(new push_button_t(r, g, b));
    button->set_text(translate(app_, key), false);
    if (black_text)
        button->set_text_colour(base::string_t("#000000"));
    gtk_widget_set_size_request(widget_gtk(*button), button_width, -1);
    return button;
}

base::ref_ptr_t<label_t> welcome_panel_t::wrapped_text(const base::string_t& text) {
    base::ref_ptr_t<label_t> label(new label_t());
    label_create(*label, text);
    label_set_wrap(*label, 0, true);
    gtk_label_set_max_width_chars(label_gtk(*label), 30);
    gtk_label_set_justify(label_gtk(*label), GTK_JUSTIFY_CENTER);
    welcome_font(*label, "DejaVu Sans Light 12");
    return label;
}

bool welcome_panel_t::alias_prompt_shown() const {
    return alias_packed_ && gtk_widget_get_visible(widget_gtk(*alias_content_[0]));
}

void welcome_panel_t::update() {
    if (!app_.is_gui_thread()) {
        ui_dispatcher_post(
            dispatcher_, [this] { update(); }, this);
        return;
    }
    if (!alias_packed_)
        return;
    const bool wanted = alias_prompt_wanted(alias_.load_string(), installed_);
    // The section's box stays, so the other sections keep their places.
    for (const auto& part : alias_content_)
        gtk_widget_set_visible(widget_gtk(*part), wanted);
}

}  // namespace ui::panels
