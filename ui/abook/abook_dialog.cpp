#include "ui/abook/abook_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "ui/boxes.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/list_store.h"

namespace ui {

i_abook_dialog_listener_t::~i_abook_dialog_listener_t() = default;

namespace {

enum page_t : uint32_t {
    create_page,
    delete_page,
    manage_page,
    confirm_page,
    entry_page,
    rename_page,
    error_page,
    tags_page,
    page_count,
};

enum chooser_column_t : int { name_column, id_column };

GtkWidget* filler(GtkOrientation orientation = GTK_ORIENTATION_VERTICAL) {
    return gtk_box_new(orientation, 0);
}

void pack(GtkWidget* box, GtkWidget* child, bool expand = false) {
    gtk_box_pack_start(GTK_BOX(box), child, expand, expand, 0);
}

// A left-aligned label wrapping at word ends.
base::ref_ptr_t<label_t> wrapped_label(const base::string_t& text) {
    base::ref_ptr_t<label_t> label(new label_t());
    label_create(*label, text);
    label_set_wrap(*label, 0, true);
    gtk_label_set_xalign(label_gtk(*label), 0);
    gtk_label_set_max_width_chars(label_gtk(*label), 60);
    return label;
}

// A scrolled list of fixed height that never scrolls sideways, holding a
// white vertical box.
GtkWidget* scrolled_rows(int height, base::ref_ptr_t<event_box_layout_t>& rows) {
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_NONE);
    gtk_widget_set_size_request(scrolled, -1, height);
    GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(scrolled), viewport);
    rows = base::ref_ptr_t<event_box_layout_t>(new event_box_layout_t(255, 255, 255, 0));
    gtk_container_add(GTK_CONTAINER(viewport), widget_gtk(*rows));
    return scrolled;
}

void set_button_look(push_button_t& button, int r, int g, int b, const char* text_colour) {
    button.set_colour(r, g, b);
    button.set_text_colour(base::string_t(text_colour));
    button.update_text_colour();
}

}  // namespace

// ---- abook_manage_row_t ----

abook_manage_row_t::abook_manage_row_t(uint32_t index, const abook::abook_roster_t& book,
                                       const delete_handler_t& on_delete)
    : index_(index),
      book_(book),
      entry_(new flat_image_entry_t()),
      delete_(new push_button_t(255, 255, 255)),
      on_delete_(on_delete) {
    entry_->set_image_data(images::abook_book);
    entry_->set_text(book.name);
    // The widget map's names of the row's field and its cross.
    gtk_widget_set_name(entry_->field(), "abook_manage_name");
    gtk_widget_set_name(widget_gtk(*delete_), "abook_manage_delete");
    delete_->set_images(images::op_cross, images::op_cross);
    delete_->set_border(false);
    delete_->set_border_width(1);
    gtk_widget_set_size_request(widget_gtk(*delete_), 7, -1);
    delete_->on_clicked(click_handler_t([this] {
        if (on_delete_.is_set())
            on_delete_(index_);
    }));
    entry_->pack_start(*delete_);
    gtk_widget_show_all(widget_gtk(*entry_));
}

abook_manage_row_t::~abook_manage_row_t() { detach(); }

void abook_manage_row_t::detach() {
    if (GtkWidget* parent = gtk_widget_get_parent(widget_gtk(*entry_)))
        gtk_container_remove(GTK_CONTAINER(parent), widget_gtk(*entry_));
}

abook::abook_roster_t abook_manage_row_t::collect() {
    book_.name = entry_->text();
    return book_;
}

// ---- abook_dialog_t ----

abook_dialog_t::abook_dialog_t(gui_app_t& app, i_abook_dialog_listener_t* listener)
    : box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)), app_(app), listener_(listener) {
    build();
    show();
    reset();
}

abook_dialog_t::~abook_dialog_t() {
    chooser_changed_slot_.disconnect();
    g_object_unref(chooser_);
    clear_confirmation();
    clear_manage_rows();
}

GtkWidget* abook_dialog_t::frame() const { return widget_gtk(*frame_); }

void abook_dialog_t::build() {
    GtkWidget* root = widget_gtk(*this);
    GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    pack(root, filler(), true);
    pack(root, middle);
    pack(root, filler(), true);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    pack(middle, filler(GTK_ORIENTATION_HORIZONTAL), true);
    pack(middle, column);
    pack(middle, filler(GTK_ORIENTATION_HORIZONTAL), true);

    frame_ = base::ref_ptr_t<accent_box_t>(new accent_box_t(500, 250, 95, 136, 207, true));
    pack(column, widget_gtk(*frame_), true);
    GtkWidget* inside = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(inside), 8);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*frame_)), inside, TRUE, TRUE, 0);

    GtkWidget* icon_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    base::ref_ptr_t<widget_t> icon(new plain_widget_t(gtk_image_new()));
    image_set_from_data(*icon, images::abook_book, 48, 48, 0);
    pack(icon_column, widget_gtk(*icon));
    held_.push_back(icon);
    pack(icon_column, filler(), true);
    pack(inside, icon_column);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    pack(inside, content, true);
    GtkWidget* headline_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    headline_ = base::ref_ptr_t<label_t>(new label_t());
    label_create(*headline_, base::string_t("Headline"));
    gtk_widget_set_name(widget_gtk(*headline_), "abook_dialog_headline");
    label_set_font(widget_gtk(*headline_), "DejaVu Sans 14");
    pack(headline_row, widget_gtk(*headline_));
    pack(headline_row, filler(GTK_ORIENTATION_HORIZONTAL), true);
    pack(content, headline_row);
    GtkWidget* gap = filler();
    gtk_widget_set_size_request(gap, -1, 15);
    pack(content, gap);

    GtkWidget* page_area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    pack(content, page_area, true);

    // Create: "New Name:" and the field; Enter and Escape act as the buttons.
    pages_[create_page] = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    pack(pages_[create_page], held_label(translate(app_, "qx.abook.dlg.new_name")));
    new_name_ = base::ref_ptr_t<entry_t>(new entry_t());
    // The widget map's name of the field.
    gtk_widget_set_name(widget_gtk(*new_name_), "abook_new_name");
    pack(pages_[create_page], widget_gtk(*new_name_), true);
    new_name_->on_enter(entry_t::key_handler_t([this] {
        if (ok_handler_.is_set())
            ok_handler_();
    }));
    new_name_->on_escape(entry_t::key_handler_t([this] {
        if (cancel_handler_.is_set())
            cancel_handler_();
    }));

    pages_[delete_page] = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    delete_text_ = wrapped_label(translate(app_, "qx.abook.dlg.delete"));
    pack(pages_[delete_page], widget_gtk(*delete_text_));

    pages_[manage_page] = build_manage_page();
    pages_[confirm_page] = build_confirm_page();
    pages_[entry_page] = build_entry_page();

    pages_[rename_page] = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    GtkWidget* badge_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    badge_ = base::ref_ptr_t<tag_badge_t>(new tag_badge_t());
    pack(badge_row, widget_gtk(*badge_));
    pack(badge_row, filler(GTK_ORIENTATION_HORIZONTAL), true);
    pack(pages_[rename_page], badge_row);
    GtkWidget* rename_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    pack(rename_row, held_label(translate(app_, "qx.abook.dlg.new_name")));
    rename_ = base::ref_ptr_t<entry_t>(new entry_t());
    gtk_widget_set_name(widget_gtk(*rename_), "abook_rename_tag");
    pack(rename_row, widget_gtk(*rename_), true);
    pack(pages_[rename_page], rename_row);

    pages_[error_page] = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    error_text_ = wrapped_label(base::string_t());
    // The widget map's name of the error page's text.
    gtk_widget_set_name(widget_gtk(*error_text_), "abook_error_text");
    pack(pages_[error_page], widget_gtk(*error_text_));

    pages_[tags_page] = build_tags_page();

    for (GtkWidget* page : pages_)
        pack(page_area, page);

    gap = filler();
    gtk_widget_set_size_request(gap, -1, 15);
    pack(content, gap);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    pack(buttons, filler(GTK_ORIENTATION_HORIZONTAL), true);
    ok_ = base::ref_ptr_t<push_button_t>(new push_button_t(46, 151, 62));
    // The widget map's name of the pages' OK.
    gtk_widget_set_name(widget_gtk(*ok_), "abook_dialog_ok");
    cancel_ = base::ref_ptr_t<push_button_t>(new push_button_t(204, 208, 196));
    gtk_widget_set_name(widget_gtk(*cancel_), "abook_dialog_cancel");
    for (push_button_t* button : {ok_.get(), cancel_.get()}) {
        gtk_widget_set_size_request(widget_gtk(*button), 130, 30);
        pack(buttons, widget_gtk(*button));
    }
    ok_->on_clicked(click_handler_t([this] {
        if (ok_handler_.is_set())
            ok_handler_();
    }));
    cancel_->on_clicked(click_handler_t([this] {
        if (cancel_handler_.is_set())
            cancel_handler_();
    }));
    pack(content, buttons);
    gtk_widget_show_all(root);
    // Pages and Cancel show only when a page asks for them, also inside a
    // window shown whole.
    for (GtkWidget* page : pages_)
        gtk_widget_set_no_show_all(page, TRUE);
    gtk_widget_set_no_show_all(widget_gtk(*cancel_), TRUE);
}

GtkWidget* abook_dialog_t::held_label(const base::string_t& text) {
    base::ref_ptr_t<label_t> label(new label_t());
    label_create(*label, text);
    held_.push_back(label);
    return widget_gtk(*label);
}

GtkWidget* abook_dialog_t::build_entry_page() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* labels = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_set_homogeneous(GTK_BOX(labels), TRUE);
    gtk_box_set_homogeneous(GTK_BOX(controls), TRUE);
    pack(page, labels);
    pack(page, controls, true);
    for (const char* key :
         {"qx.menu.address_book", "qx.abook.dlg.new_addr", "qx.abook.dlg.new_name"}) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        pack(row, filler(GTK_ORIENTATION_HORIZONTAL), true);
        pack(row, held_label(translate(app_, key)));
        pack(labels, row);
    }
    // Each row holds the book's name and id: two books of one name stay two.
    chooser_store_ = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_UINT64);
    chooser_ = gtk_combo_box_new_with_model(GTK_TREE_MODEL(chooser_store_));
    // Held until the dialog's end: its signal is disconnected then, when
    // the window may have destroyed the widget tree already.
    g_object_ref_sink(chooser_);
    g_object_unref(chooser_store_);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(chooser_), cell, TRUE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(chooser_), cell, "text", name_column, nullptr);
    chooser_changed_slot_.connect(chooser_, "changed",
                                  plain_handler_t([this](GObject*) { book_changed(); }));
    pack(controls, chooser_);
    address_ = base::ref_ptr_t<entry_t>(new entry_t());
    names_ = base::ref_ptr_t<entry_t>(new entry_t());
    gtk_widget_set_name(widget_gtk(*address_), "abook_new_addresses");
    gtk_widget_set_name(widget_gtk(*names_), "abook_new_names");
    pack(controls, widget_gtk(*address_));
    pack(controls, widget_gtk(*names_));
    return page;
}

GtkWidget* abook_dialog_t::build_manage_page() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    base::string_t text = translate(app_, "qx.abook.dlg.manage.message");
    const base::string_t apply = translate(app_, "qx.dlg.apply");
    const int32_t at = text.find("%s", 0);
    if (at >= 0)
        text = text.substr(0, uint32_t(at)) + apply + text.substr(uint32_t(at) + 2);
    manage_text_ = wrapped_label(text);
    pack(page, widget_gtk(*manage_text_));
    pack(page, scrolled_rows(165, manage_box_));
    return page;
}

GtkWidget* abook_dialog_t::build_confirm_page() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    confirm_text_ = wrapped_label(translate(app_, "qx.abook.dlg.manage.delete"));
    pack(page, widget_gtk(*confirm_text_));
    pack(page, scrolled_rows(145, confirm_box_));
    undo_text_ = wrapped_label(translate(app_, "qx.abook.dlg.manage.undo_warning"));
    label_set_foreground(*undo_text_, base::string_t("#FB4037"));
    pack(page, widget_gtk(*undo_text_));
    return page;
}

namespace {

// A grey frame of 2 px around a white area holding `list`, at least
// `height` high.
GtkWidget* framed_chips(tag_chip_list_t& list, int width, int height,
                        std::vector<base::ref_ptr_t<widget_t>>& held) {
    base::ref_ptr_t<event_box_layout_t> grey(new event_box_layout_t(150, 150, 150));
    base::ref_ptr_t<event_box_layout_t> white(new event_box_layout_t(255, 255, 255));
    gtk_container_set_border_width(GTK_CONTAINER(widget_gtk(white->inner())), 2);
    gtk_container_set_border_width(GTK_CONTAINER(widget_gtk(grey->inner())), 2);
    white->pack_start(list.list(), true, true, 0);
    grey->pack_start(*white, true, true, 0);
    gtk_widget_set_size_request(widget_gtk(list.list()), width, height);
    // The list scrolls inside a viewport of its own: white like its frame.
    for (GtkWidget* w = list.list().layout_gtk(); w != nullptr && w != widget_gtk(list.list());
         w = gtk_widget_get_parent(w))
        apply_widget_css(w, "* { background-color: #ffffff; }");
    list.list().show();
    held.push_back(grey);
    held.push_back(white);
    return widget_gtk(*grey);
}

}  // namespace

GtkWidget* abook_dialog_t::build_tags_page() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    own_tags_ = std::make_unique<tag_chip_list_t>();
    available_tags_ = std::make_unique<tag_chip_list_t>();
    own_tags_->set_chip_name("abook_own_tag");
    available_tags_->set_chip_name("abook_other_tag");

    GtkWidget* hint_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    tag_hint_ = base::ref_ptr_t<label_t>(new label_t());
    label_create(*tag_hint_, base::string_t());
    label_set_wrap(*tag_hint_, 0, false);
    gtk_label_set_xalign(label_gtk(*tag_hint_), 0);
    pack(hint_row, widget_gtk(*tag_hint_));
    pack(hint_row, filler(GTK_ORIENTATION_HORIZONTAL), true);
    pack(page, hint_row);
    pack(page, framed_chips(*own_tags_, 600, 100, held_));

    GtkWidget* new_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    pack(new_row, held_label(translate(app_, "qx.abook.osx.new.tag")));
    new_tag_ = base::ref_ptr_t<entry_t>(new entry_t());
    gtk_widget_set_name(widget_gtk(*new_tag_), "abook_new_tag");
    gtk_widget_set_size_request(widget_gtk(*new_tag_), 200, 24);
    pack(new_row, widget_gtk(*new_tag_));
    new_tag_ok_ = base::ref_ptr_t<push_button_t>(new push_button_t());
    new_tag_ok_->set_text(translate(app_, "qx.dlg.ok"));
    gtk_widget_set_size_request(widget_gtk(*new_tag_ok_), 100, -1);
    pack(new_row, widget_gtk(*new_tag_ok_));
    pack(new_row, filler(GTK_ORIENTATION_HORIZONTAL), true);
    pack(page, new_row);
    new_tag_->on_enter(entry_t::key_handler_t([this] { add_typed_tag(); }));
    new_tag_ok_->on_clicked(click_handler_t([this] { add_typed_tag(); }));

    GtkWidget* gap = filler();
    gtk_widget_set_size_request(gap, -1, 10);
    pack(page, gap);
    GtkWidget* all_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    pack(all_row, held_label(translate(app_, "qx.abook.dlg.manage_tags.hint.all")));
    pack(all_row, filler(GTK_ORIENTATION_HORIZONTAL), true);
    pack(page, all_row);
    pack(page, framed_chips(*available_tags_, -1, 100, held_));
    for (const char* key :
         {"qx.abook.dlg.manage_tags.tip.add_linux", "qx.abook.dlg.manage_tags.tip.add_new"}) {
        base::ref_ptr_t<label_t> tip = wrapped_label(translate(app_, key));
        held_.push_back(tip);
        pack(page, widget_gtk(*tip));
    }
    return page;
}

void abook_dialog_t::set_tag_item(const abook::abook_item_t& item) {
    tag_item_ = item;
    const base::string_t name = item.display_name();
    const base::string_t format = translate(app_, "qx.abook.dlg.manage_tags.hint.own");
    // The name is substituted, never used as a format.
    base::string_t hint = format;
    const int32_t at = format.find("%s", 0);
    if (at >= 0)
        hint = format.substr(0, uint32_t(at)) + name + format.substr(uint32_t(at) + 2);
    label_set_text(*tag_hint_, hint);
    const int width = int(std::min<size_t>(size_t(hint.length()) * 7, 600));
    gtk_widget_set_size_request(widget_gtk(*tag_hint_), width, -1);
    gtk_widget_set_tooltip_text(gtk_widget_get_parent(widget_gtk(*tag_hint_)), name.c_str());
}

void abook_dialog_t::fill_tags(const std::vector<base::string_t>& own,
                               const std::vector<base::string_t>& all) {
    own_tags_->clear();
    available_tags_->clear();
    for (const base::string_t& tag : own) {
        tag_row_t& chip = own_tags_->add(tag);
        chip.set_removable(true);
        chip.on_remove(event_handler_t([this, tag](GtkWidget*, GdkEvent*) {
            if (listener_ != nullptr)
                listener_->untag_item(tag_item_, tag);
            return true;
        }));
    }
    for (const base::string_t& tag : all) {
        bool carried = false;
        for (const base::string_t& o : own)
            carried = carried || o.equals(tag);
        if (carried)
            continue;
        tag_row_t& chip = available_tags_->add(tag);
        chip.on_double_click(event_handler_t([this, tag](GtkWidget*, GdkEvent*) {
            if (listener_ != nullptr)
                listener_->tag_item(tag_item_, tag);
            return true;
        }));
    }
}

void abook_dialog_t::add_typed_tag() {
    const base::string_t tag = new_tag_->text();
    new_tag_->set_text(base::string_t());
    if (!tag.empty() && listener_ != nullptr)
        listener_->tag_item(tag_item_, tag);
}

void abook_dialog_t::show() {
    gtk_widget_show(widget_gtk(*this));
    shown_ = true;
}

void abook_dialog_t::hide() {
    gtk_widget_hide(widget_gtk(*this));
    shown_ = false;
}

void abook_dialog_t::reset() {
    gtk_widget_set_size_request(frame(), frame_width, -1);
    gtk_widget_show(widget_gtk(*cancel_));
    for (GtkWidget* page : pages_)
        gtk_widget_hide(page);
    kind_ = abook_dialog_kind_t::none;
}

void abook_dialog_t::set_buttons(const char* ok_key, const char* cancel_key, bool red_cancel) {
    ok_->set_text(translate(app_, ok_key));
    cancel_->set_text(translate(app_, cancel_key));
    if (red_cancel)
        set_button_look(*cancel_, 251, 64, 55, "#FFFFFF");
    else
        set_button_look(*cancel_, 204, 208, 196, "#000000");
}

void abook_dialog_t::open_page(abook_dialog_kind_t kind) {
    reset();
    kind_ = kind;
    set_buttons("qx.dlg.ok", "qx.dlg.cancel", false);
    auto open = [this](const char* headline, page_t page) {
        set_headline(translate(app_, headline));
        gtk_widget_show(pages_[page]);
    };
    switch (kind) {
    case abook_dialog_kind_t::none: break;
    case abook_dialog_kind_t::create_book:
        open("qx.abook.menu.add", create_page);
        new_name_->set_text(base::string_t());
        new_name_->grab_focus();
        break;
    case abook_dialog_kind_t::delete_book: open("qx.abook.menu.remove", delete_page); break;
    case abook_dialog_kind_t::manage_books:
        set_buttons("qx.dlg.apply", "qx.dlg.cancel", false);
        open("qx.abook.menu.manage", manage_page);
        break;
    case abook_dialog_kind_t::confirm_delete:
        set_buttons("qx.dlg.yes", "qx.dlg.no", true);
        open("qx.abook.menu.manage", confirm_page);
        show_confirmation();
        break;
    case abook_dialog_kind_t::add_entries:
    case abook_dialog_kind_t::move_entries:
        open(kind == abook_dialog_kind_t::add_entries ? "qx.abook.menu.add_item"
                                                      : "qx.abook.menu.move",
             entry_page);
        address_->set_text(base::string_t());
        names_->set_text(base::string_t());
        break;
    case abook_dialog_kind_t::rename_tag:
        open("qx.abook.menu.rename", rename_page);
        rename_->set_text(base::string_t());
        break;
    case abook_dialog_kind_t::error:
        gtk_widget_hide(widget_gtk(*cancel_));
        open("qx.global.error", error_page);
        break;
    case abook_dialog_kind_t::manage_tags:
        gtk_widget_hide(widget_gtk(*cancel_));
        gtk_widget_set_size_request(frame(), tags_frame_width, -1);
        open("qx.abook.item.menu.manage_tags", tags_page);
        own_tags_->clear();
        available_tags_->clear();
        new_tag_->set_text(base::string_t());
        break;
    }
}

GtkWidget* abook_dialog_t::page(abook_dialog_kind_t kind) const {
    switch (kind) {
    case abook_dialog_kind_t::none: return nullptr;
    case abook_dialog_kind_t::create_book: return pages_[create_page];
    case abook_dialog_kind_t::delete_book: return pages_[delete_page];
    case abook_dialog_kind_t::manage_books: return pages_[manage_page];
    case abook_dialog_kind_t::confirm_delete: return pages_[confirm_page];
    case abook_dialog_kind_t::add_entries:
    case abook_dialog_kind_t::move_entries: return pages_[entry_page];
    case abook_dialog_kind_t::rename_tag: return pages_[rename_page];
    case abook_dialog_kind_t::error: return pages_[error_page];
    case abook_dialog_kind_t::manage_tags: return pages_[tags_page];
    }
    return nullptr;
}

void abook_dialog_t::set_headline(const base::string_t& text) {
    headline_text_ = text;
    label_set_text(*headline_, text);
}

void abook_dialog_t::set_message(const base::string_t& text) {
    message_text_ = text;
    label_set_text(*error_text_, text);
}

base::string_t abook_dialog_t::book_name() const { return new_name_->text(); }

void abook_dialog_t::set_entry_texts(const base::string_t& addresses, const base::string_t& names) {
    address_->set_text(addresses);
    names_->set_text(names);
}

base::string_t abook_dialog_t::addresses_text() const { return address_->text(); }

base::string_t abook_dialog_t::names_text() const { return names_->text(); }

void abook_dialog_t::fill_book_combo(const base::list_t<abook::abook_roster_t>& books,
                                     int32_t selected) {
    books_.clear();
    for (const abook::abook_roster_t& book : books)
        books_.append(book);
    // Clearing the store deselects the row; the chooser then reports once
    // more what it shows at the end.
    filling_combo_ = true;
    gtk_list_store_clear(chooser_store_);
    const bool move = kind_ == abook_dialog_kind_t::move_entries;
    int32_t index = 0;
    for (const abook::abook_roster_t& book : books_) {
        if (!(move && index == selected)) {
            GtkTreeIter row;
            list_store_append(chooser_store_, &row, 0, name_column, book.name.c_str(), id_column,
                              guint64(book.roster_id), -1);
        }
        ++index;
    }
    const int32_t rows = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(chooser_store_), nullptr);
    int32_t active = move ? 0 : selected;
    if (active >= rows)
        active = -1;
    gtk_combo_box_set_active(GTK_COMBO_BOX(chooser_), rows == 0 ? -1 : active);
    filling_combo_ = false;
    book_changed();
}

uint64_t abook_dialog_t::selected_book_id() const {
    GtkTreeIter row;
    if (!gtk_combo_box_get_active_iter(GTK_COMBO_BOX(chooser_), &row))
        return no_roster_id;
    guint64 id = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(chooser_store_), &row, id_column, &id, -1);
    return id;
}

uint32_t abook_dialog_t::selected_book_index() const {
    const uint64_t id = selected_book_id();
    if (id == no_roster_id)
        return 0;
    uint32_t index = 0;
    for (const abook::abook_roster_t& book : books_) {
        if (book.roster_id == id)
            return index;
        ++index;
    }
    return index;
}

void abook_dialog_t::book_changed() {
    if (filling_combo_ || listener_ == nullptr)
        return;
    listener_->select_address_book(selected_book_id());
}

void abook_dialog_t::set_rename_tag(const base::string_t& path) {
    const base::string_t leaf = tag_leaf_name(path);
    badge_->set_text(leaf);
    rename_->set_text(leaf);
}

base::string_t abook_dialog_t::rename_text() const { return rename_->text(); }

void abook_dialog_t::set_manage_books(const base::list_t<abook::abook_roster_t>& books) {
    clear_manage_rows();
    uint32_t index = 0;
    for (const abook::abook_roster_t& book : books) {
        auto row = std::make_unique<abook_manage_row_t>(
            index++, book,
            abook_manage_row_t::delete_handler_t([this](uint32_t at) { remove_manage_row(at); }));
        manage_box_->pack_start(row->entry(), false, false, 0);
        manage_rows_.push_back(std::move(row));
    }
}

void abook_dialog_t::remove_manage_row(uint32_t index) {
    if (index >= manage_rows_.size())
        log_.explode("manage row %u of %zu", index, manage_rows_.size());
    // The row's own button may be the caller: the row leaves the page now
    // and is destroyed with the others when the page is cleared.
    std::unique_ptr<abook_manage_row_t> row = std::move(manage_rows_[index]);
    manage_rows_.erase(manage_rows_.begin() + index);
    row->detach();
    removed_rows_.push_back(std::move(row));
    for (uint32_t i = index; i < manage_rows_.size(); ++i)
        manage_rows_[i]->set_index(i);
}

book_rows_t abook_dialog_t::collect_manage_rows() {
    book_rows_t rows;
    for (auto& row : manage_rows_) {
        const abook::abook_roster_t book = row->collect();
        rows.push_back(book_row_t{book.roster_id, book.name});
    }
    return rows;
}

void abook_dialog_t::clear_manage_rows() {
    manage_rows_.clear();
    removed_rows_.clear();
}

void abook_dialog_t::show_confirmation() {
    for (auto& label : confirm_labels_)
        gtk_container_remove(GTK_CONTAINER(widget_gtk(confirm_box_->inner())), widget_gtk(*label));
    confirm_labels_.clear();
    for (const book_row_t& book : books_to_delete_) {
        base::ref_ptr_t<label_t> label(new label_t());
        label_create(*label, base::string_t());
        // Book names come from the server: shown literally.
        label_set_markup(*label,
                         base::string_t("<b>") + markup_escape(book.name) + base::string_t("</b>"));
        gtk_label_set_xalign(label_gtk(*label), 0);
        gtk_label_set_ellipsize(label_gtk(*label), PANGO_ELLIPSIZE_END);
        gtk_widget_set_name(widget_gtk(*label), "abook_confirm_book");
        confirm_box_->pack_start(*label, false, false, 0);
        confirm_labels_.push_back(label);
    }
    gtk_widget_show_all(widget_gtk(*confirm_box_));
}

void abook_dialog_t::clear_confirmation() {
    if (confirm_box_)
        for (auto& label : confirm_labels_)
            gtk_container_remove(GTK_CONTAINER(widget_gtk(confirm_box_->inner())),
                                 widget_gtk(*label));
    confirm_labels_.clear();
    books_to_delete_.clear();
}

GtkLabel* abook_dialog_t::confirmation_label(uint32_t index) const {
    return label_gtk(*confirm_labels_.at(index));
}

}  // namespace ui
