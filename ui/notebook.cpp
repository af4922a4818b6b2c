// ui/notebook.cpp
#include "ui/notebook.h"

#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/images.h"

namespace ui {
namespace {

void spaced_hbox(box_t& box, int spacing) {
    box.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing), base::string_t());
}

}  // namespace

notebook_listener_t::~notebook_listener_t() = default;
notebook_page_source_t::~notebook_page_source_t() = default;

// --- notebook_tab_t ----------------------------------------------------------

notebook_tab_t::notebook_tab_t(GdkPixbuf* inactive, GdkPixbuf* active, bool closable)
    : closable_(closable) {
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t());
    gtk_container_set_border_width(GTK_CONTAINER(box), 0);
    spaced_hbox(frame_box_, 0);
    gtk_container_set_border_width(widget_container_gtk(frame_box_), 2);
    GtkWidget* frame = widget_gtk(frame_box_);
    gtk_widget_set_app_paintable(frame, TRUE);
    frame_box_.draw_slot.connect(frame, "draw", draw_handler_t(this, &notebook_tab_t::draw));
    spaced_hbox(separator_, 0);
    gtk_widget_set_size_request(widget_gtk(separator_), 3, -1);
    close_button_ = std::make_unique<push_button_t>(216, 216, 216);
    close_button_->set_image(images::tab_close, embedded_image_t{});
    close_button_->set_trailing_image_size(7, uint32_t(-1), 1);
    close_button_->set_border(false);
    close_button_->on_clicked(click_handler_t(this, &notebook_tab_t::on_close_clicked));
    spaced_hbox(content_box_, 0);
    gtk_container_set_border_width(widget_container_gtk(content_box_), 6);
    label_create(label_, base::string_t());
    label_set_foreground(label_, base::string_t("#000000"));
    // Every tab's label has the same rule: one provider for all of them.
    static const base::string_t tab_font = font_to_css(base::string_t("DejaVu Sans 10"));
    widget_apply_shared_css(label_, *css_shared_provider(tab_font));
    active_icon_.attach(gtk_image_new(), base::string_t());
    inactive_icon_.attach(gtk_image_new(), base::string_t());
    gtk_widget_set_no_show_all(widget_gtk(active_icon_), TRUE);
    spaced_hbox(trailing_box_, 5);
    if (closable_) {
        box_pack_start(content_box_, *close_button_, false, false, 0);
        box_pack_start(content_box_, separator_, false, false, 0);
    }
    box_pack_start(content_box_, inactive_icon_, false, false, 0);
    box_pack_start(content_box_, active_icon_, false, false, 0);
    box_pack_start(content_box_, label_, false, false, 5);
    box_pack_start(content_box_, trailing_box_, false, false, 5);
    container_add(frame_box_, content_box_);
    container_add(*this, frame_box_);
    set_icons(inactive, active);
    widget_track_hover(*this, hovered_);
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  pressed_ = true;
                                  return false;
                              }));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &notebook_tab_t::on_release));
}

notebook_tab_t::~notebook_tab_t() {
    on_select_.reset();
    on_close_.reset();
}

void notebook_tab_t::set_active(bool active) {
    active_ = active;
    GtkWidget* on = widget_gtk(active_icon_);
    GtkWidget* off = widget_gtk(inactive_icon_);
    if (active) {
        gtk_widget_hide(off);
        gtk_widget_show(on);
        gtk_widget_set_no_show_all(off, TRUE);
        close_button_->set_colour(240, 240, 240);
    } else {
        gtk_widget_hide(on);
        gtk_widget_show(off);
        gtk_widget_set_no_show_all(off, FALSE);
        close_button_->set_colour(216, 216, 216);
    }
    widget_queue_draw(*this);
}

void notebook_tab_t::set_icons(GdkPixbuf* inactive, GdkPixbuf* active) {
    gtk_image_set_from_pixbuf(image_gtk(inactive_icon_), inactive);
    gtk_image_set_from_pixbuf(image_gtk(active_icon_), active ? active : inactive);
}

void notebook_tab_t::set_text(const base::string_t& text) { label_set_text(label_, text); }

void notebook_tab_t::set_close_hover(bool hover) {
    close_button_->set_hovered(hover);
    widget_queue_draw(*this);
}

void notebook_tab_t::set_on_select(const index_callback_t& callback) {
    if (&callback != &on_select_)
        on_select_ = callback;
}

void notebook_tab_t::set_on_close(const index_callback_t& callback) {
    if (&callback != &on_close_)
        on_close_ = callback;
}

void notebook_tab_t::add_widget(widget_t& widget) {
    box_pack_start(trailing_box_, widget, false, false, 0);
}

bool notebook_tab_t::on_release(GtkWidget*, GdkEvent*) {
    pressed_ = false;
    if (hovered_ && on_select_.is_set()) {
        index_callback_t select = on_select_;
        select(index_);
    }
    return false;
}

void notebook_tab_t::on_close_clicked() {
    if (!on_close_.is_set())
        return;
    index_callback_t close = on_close_;  // the close may release this tab
    close(index_);
}

bool notebook_tab_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const int fill = active_ ? 240 : 216;
    set_source_colour(cr, fill, fill, fill);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    set_source_colour(cr, 203, 204, 201);
    cairo_move_to(cr, 1, 1);
    cairo_line_to(cr, w - 1, 1);
    cairo_move_to(cr, w - 1, 1);
    cairo_line_to(cr, w - 1, h + 1);
    cairo_move_to(cr, 1, 1);
    cairo_line_to(cr, 1, h + 1);
    cairo_stroke(cr);
    return false;
}

// --- notebook_page_t ---------------------------------------------------------

notebook_page_t::notebook_page_t(const base::string_t& title, GdkPixbuf* inactive,
                                 GdkPixbuf* active, bool closable)
    : colour_vbox_t(shared_style_t{}, 240, 240, 240, 5),
      title_(title),
      tab_(inactive, active, closable) {
    tab_.set_text(title);
    tab_.set_icons(inactive, active);
}

notebook_page_t::~notebook_page_t() = default;

void notebook_page_t::set_title(const base::string_t& title) {
    title_ = title;
    tab_.set_text(title);
    widget_queue_draw(*this);
}

// --- notebook_t --------------------------------------------------------------

notebook_t::notebook_t(gui_executor_t& executor, notebook_listener_t* listener)
    : listener_(listener), dispatcher_(executor, this) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    spaced_hbox(brand_box_, 5);
    box_t* spacer_a = new box_t;
    box_t* spacer_b = new box_t;
    spaced_hbox(*spacer_a, 0);
    spaced_hbox(*spacer_b, 0);
    logo_.attach(gtk_image_new(), base::string_t());
    image_set_from_data(logo_, images::logo, -1, -1, 0);
    label_create(brand_label_, base::string_t("Quenlix"));
    widget_apply_css(brand_label_);
    (void)css_set_font(*brand_label_.css_provider(), base::string_t("DejaVu Sans Bold 10"));
    label_set_foreground(brand_label_, base::string_t("#000000"));
    box_pack_start(brand_box_, *spacer_a, false, false, 0);
    box_pack_start(brand_box_, logo_, false, false, 0);
    box_pack_start(brand_box_, brand_label_, false, false, 0);
    box_pack_start(brand_box_, *spacer_b, false, false, 0);
    delete spacer_a;  // the GtkBoxes stay in the brand box
    delete spacer_b;
    spaced_hbox(strip_filler_, 0);
    spaced_hbox(strip_start_, 0);
    spaced_hbox(strip_middle_, 0);
    spaced_hbox(strip_end_, 10);
    box_pack_start(strip_filler_, strip_start_, false, false, 0);
    box_pack_start(strip_filler_, strip_middle_, true, true, 0);
    box_pack_start(strip_filler_, strip_end_, false, false, 0);
    tab_strip_.pack_start(brand_box_, false, false, 0);
    tab_strip_.pack_start(strip_filler_, true, true, 0);
    GtkWidget* frame = widget_gtk(frame_row_);
    gtk_widget_set_app_paintable(frame, TRUE);
    frame_row_.draw_slot.connect(frame, "draw", draw_handler_t(this, &notebook_t::draw_frame));
    spaced_hbox(frame_box_, 0);
    frame_row_.pack_start(frame_box_, true, true, 0);
    box_pack_start(outer_column_, tab_strip_, false, false, 0);
    box_pack_start(outer_column_, frame_row_, false, false, 0);
    box_pack_start(outer_column_, page_area_, true, true, 0);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(outer_column_), TRUE, TRUE, 0);
    gtk_widget_show_all(widget_gtk(*this));
    ui_dispatcher_attach(dispatcher_);
}

notebook_t::~notebook_t() {
    ui_dispatcher_detach(dispatcher_);
    pages_.clear();
    cache_.clear();
}

uint32_t notebook_t::add_page(const base::string_t& title, const embedded_image_t& inactive,
                              const embedded_image_t& active, notebook_page_source_t& source,
                              void* argument, const base::string_t& name) {
    pixbuf_holder_t off, on;
    pixbuf_from_data(off, inactive, -1, -1);
    pixbuf_from_data(on, active, -1, -1);
    return add_page_pixbufs(title, pixbuf_gdk(off), pixbuf_gdk(on), source, argument, name);
}

uint32_t notebook_t::add_page_pixbufs(const base::string_t& title, GdkPixbuf* inactive,
                                      GdkPixbuf* active, notebook_page_source_t& source,
                                      void* argument, const base::string_t& name) {
    const uint32_t index = pages_.count();
    const int32_t id = source.page_id();
    base::ref_ptr_t<notebook_page_t> page;
    bool revived = false;
    if (id != 10) {
        for (uint32_t i = 0; i < cache_.count(); ++i) {
            if (cache_[i]->page_id() == id) {
                page = cache_[i];
                cache_.remove_at(i);
                revived = true;
                break;
            }
        }
    }
    if (!page)
        page = new notebook_page_t(title, inactive, active, id != 0);
    pages_.append(page);
    box_pack_start(page_area_, *page, true, true, 0);
    // Only the current page shows: an owner's show-all must not reveal
    // the others.
    gtk_widget_set_no_show_all(widget_gtk(*page), TRUE);
    gtk_widget_hide(widget_gtk(*page));
    page->tab().set_index(index);
    page->set_page_id(id);
    tab_strip_.pack_start(page->tab(), false, false, 0);
    // The filler stays last; moving it costs less than taking it out and
    // packing it again.
    tab_strip_.reorder_child(widget_gtk(strip_filler_), -1);
    page->tab().set_on_select(notebook_tab_t::index_callback_t(this, &notebook_t::on_tab_select));
    page->tab().set_on_close(notebook_tab_t::index_callback_t(this, &notebook_t::on_tab_close));
    if (index == 0)
        select(0);
    if (!revived) {
        source.build(page, argument, name);
        source.built();
    }
    // Only the new tab needs showing: the strip's other parts are shown
    // already, and a show-all of the whole strip costs a walk over every
    // tab per page added.
    gtk_widget_show_all(widget_gtk(page->tab()));
    tab_strip_.show();
    show();
    widget_queue_draw(*this);
    return index;
}

void notebook_t::select(uint32_t index) {
    if (!(has_current_ && index == current_)) {
        if (index >= pages_.count())
            log_.explode("select of page %u with %u pages", index, pages_.count());
        if (has_current_ && current_ < pages_.count()) {
            pages_[current_]->tab().set_active(false);
            gtk_widget_hide(widget_gtk(*pages_[current_]));
        }
        current_ = index;
        pages_[index]->tab().set_active(true);
        has_current_ = true;
        gtk_widget_show(widget_gtk(page_area_));
        GtkWidget* shown = widget_gtk(*pages_[index]);
        gtk_widget_set_no_show_all(shown, FALSE);
        gtk_widget_show_all(shown);
        gtk_widget_set_no_show_all(shown, TRUE);
    }
    if (listener_ != nullptr)
        listener_->current_changed();
    widget_queue_draw(*this);
}

bool notebook_t::select_id(int32_t page_id) {
    const uint32_t index = index_of(page_id);
    if (index == no_index) {
        // A page the user closed a moment before a network event selects it.
        log_.warning("no page of id %d to select", page_id);
        return false;
    }
    select(index);
    return true;
}

void notebook_t::close(uint32_t index, bool force) {
    if (pages_.empty())
        return;
    base::ref_ptr_t<notebook_page_t> page = pages_.at(index);  // throws before any change
    if (listener_ != nullptr && page->page_id() == 10 && !force) {
        listener_->close_requested();
        return;
    }
    if (index == current_ && pages_.count() > 1)
        select(index == 0 ? 1 : index - 1);
    page->tab().set_close_hover(false);
    tab_strip_.remove_child_widget(page->tab());
    if (has_current_) {
        page_area_.remove_child(widget_gtk(*page));
        if (current_ == pages_.count() - 1) {
            page->tab().set_active(false);
            has_current_ = false;
        }
    }
    if (page->page_id() != 10)
        cache_.append(page);
    pages_.remove_at(index);
    if (pages_.empty())
        return;
    for (uint32_t i = 0; i < pages_.count(); ++i)
        pages_[i]->tab().set_index(i);
    // The current page moved down one place.
    if (current_ != 0 && index <= current_)
        select(current_ - 1);
}

void notebook_t::close_id(int32_t page_id, bool force) {
    const uint32_t index = index_of(page_id);
    if (index != no_index)
        close(index, force);
}

void notebook_t::on_tab_select(uint32_t index) { select(index); }

void notebook_t::on_tab_close(uint32_t index) {
    base::ref_ptr_t<notebook_page_t> page = pages_.at(index);
    const int32_t id = page->page_id();
    close(index, false);
    // The page's own close button is still running its release code: the
    // last reference goes on the next loop turn.
    ui_dispatcher_post(
        dispatcher_, [page] {}, this);
    if (pages_.empty() && listener_ != nullptr)
        listener_->last_page_closed(id);
}

bool notebook_t::has_page(int32_t page_id) const { return index_of(page_id) != no_index; }

bool notebook_t::has_titled_session(const char* title) const {
    if (title == nullptr)
        return false;
    for (const base::ref_ptr_t<notebook_page_t>& p : pages_)
        if (p->page_id() == 10 && p->title() == title)
            return true;
    return false;
}

bool notebook_t::page_has_id(uint32_t index, int32_t page_id) const {
    return pages_.at(index)->page_id() == page_id;
}

bool notebook_t::page_id_at(uint32_t index, int32_t& page_id) const {
    page_id = pages_.at(index)->page_id();
    return true;
}

uint32_t notebook_t::index_of(int32_t page_id) const {
    for (uint32_t i = 0; i < pages_.count(); ++i)
        if (pages_[i]->page_id() == page_id)
            return i;
    return no_index;
}

base::ref_ptr_t<notebook_page_t> notebook_t::page_at(uint32_t index) const {
    return pages_.at(index);
}

void notebook_t::set_title(uint32_t index, const base::string_t& text) {
    pages_.at(index)->set_title(text);
}

void notebook_t::set_title_id(int32_t page_id, const base::string_t& text) {
    const uint32_t index = index_of(page_id);
    if (index != no_index)
        set_title(index, text);
}

void notebook_t::add_frame_widget(widget_t& widget) {
    box_pack_start(frame_box_, widget, true, true, 0);
}
void notebook_t::add_strip_start_widget(widget_t& widget) {
    box_pack_start(strip_start_, widget, false, false, 0);
}
void notebook_t::add_strip_end_widget(widget_t& widget) {
    box_pack_start(strip_end_, widget, false, false, 0);
}

void notebook_t::show_strip(bool visible) {
    for (event_box_layout_t* row : {static_cast<event_box_layout_t*>(&tab_strip_), &frame_row_}) {
        if (visible) {
            row->show();
        } else {
            gtk_widget_hide(widget_gtk(*row));
        }
    }
}

bool notebook_t::strip_visible() const {
    return gtk_widget_get_visible(widget_gtk(tab_strip_)) &&
           gtk_widget_get_visible(widget_gtk(frame_row_));
}

bool notebook_t::draw_frame(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // An app-paintable event box draws no CSS background of its own.
    set_source_colour(cr, 240, 240, 240);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    set_source_colour(cr, 203, 204, 201);
    const notebook_page_t* active = nullptr;
    for (const base::ref_ptr_t<notebook_page_t>& p : pages_)
        if (p->tab().is_active()) {
            active = p.get();
            break;
        }
    if (active != nullptr) {
        GtkAllocation a;
        gtk_widget_get_allocation(widget_gtk(const_cast<notebook_page_t*>(active)->tab()), &a);
        // The tab's x in the strip; the frame row starts at the same x.
        cairo_move_to(cr, 0, 1);
        cairo_line_to(cr, a.x + 1, 1);
        cairo_move_to(cr, a.x + a.width - 2, 1);
        cairo_line_to(cr, w, 1);
    } else {
        // No active tab: the top line is drawn whole.
        cairo_move_to(cr, 0, 1);
        cairo_line_to(cr, w, 1);
    }
    cairo_move_to(cr, 0, h);
    cairo_line_to(cr, w, h);
    cairo_stroke(cr);
    return false;
}

}  // namespace ui
