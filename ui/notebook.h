// ui/notebook.h: the tab strip of the main window and the area that shows
// the current page. Pages come from a page source; a closed page (other
// than a session page, id 10) waits in a cache and comes back with its
// content when a page of its id is added again. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/memory/array.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/boxes.h"
#include "ui/button.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class notebook_page_t;

// Told by the notebook; implemented by its owner.
class notebook_listener_t {
public:
    virtual ~notebook_listener_t();
    virtual void current_changed() = 0;
    // A session page (id 10) is to be closed without force.
    virtual void close_requested() = 0;
    // A close button has just closed the last page.
    virtual void last_page_closed(int32_t page_id) = 0;
};

// Builds a page's content.
class notebook_page_source_t {
public:
    virtual ~notebook_page_source_t();
    virtual void build(const base::ref_ptr_t<notebook_page_t>& page, void* argument,
                       const base::string_t& name) = 0;
    virtual int32_t page_id() const = 0;
    virtual void built() = 0;
};

class notebook_tab_t : public clickable_event_box_t {
public:
    using index_callback_t = base::callback_t<void(uint32_t)>;

    // Null pixbufs leave the icons empty; `closable` shows the close button.
    notebook_tab_t(GdkPixbuf* inactive, GdkPixbuf* active, bool closable);
    ~notebook_tab_t() override;

    void set_active(bool active);
    bool is_active() const { return active_; }
    // The active icon falls back to the inactive picture.
    void set_icons(GdkPixbuf* inactive, GdkPixbuf* active);
    // Plain text.
    void set_text(const base::string_t& text);
    push_button_t& close_button() { return *close_button_; }
    bool closable() const { return closable_; }
    void set_close_hover(bool hover);
    void set_index(uint32_t index) { index_ = index; }
    uint32_t index() const { return index_; }
    void set_on_select(const index_callback_t& callback);
    void set_on_close(const index_callback_t& callback);
    void add_widget(widget_t& widget);
    label_t& label() { return label_; }
    widget_t& frame() { return frame_box_; }

private:
    bool draw(GtkWidget* widget, cairo_t* cr);
    bool on_release(GtkWidget*, GdkEvent*);
    void on_close_clicked();

    bool hovered_ = false;
    bool pressed_ = false;
    bool active_ = false;
    bool closable_;
    uint32_t index_ = 0;
    box_t frame_box_;
    box_t separator_;
    std::unique_ptr<push_button_t> close_button_;
    box_t content_box_;
    label_t label_;
    plain_widget_t active_icon_;
    plain_widget_t inactive_icon_;
    box_t trailing_box_;
    index_callback_t on_select_;
    index_callback_t on_close_;
};

class notebook_page_t : public colour_vbox_t {
public:
    notebook_page_t(const base::string_t& title, GdkPixbuf* inactive, GdkPixbuf* active,
                    bool closable);
    ~notebook_page_t() override;

    int32_t page_id() const { return page_id_; }
    void set_page_id(int32_t id) { page_id_ = id; }
    const base::string_t& title() const { return title_; }
    void set_title(const base::string_t& title);
    void set_icons(GdkPixbuf* inactive, GdkPixbuf* active) { tab_.set_icons(inactive, active); }
    notebook_tab_t& tab() { return tab_; }

private:
    base::string_t title_;
    int32_t page_id_ = 0;
    notebook_tab_t tab_;
};

class notebook_t : public container_t {
public:
    static constexpr uint32_t no_index = 0xFFFFFFFFu;

    // `executor`: the GUI thread's (a page closed from its own close
    // button is released on the next loop turn). `listener` may be null;
    // both borrowed.
    notebook_t(gui_executor_t& executor, notebook_listener_t* listener);
    ~notebook_t() override;

    uint32_t add_page(const base::string_t& title, const embedded_image_t& inactive,
                      const embedded_image_t& active, notebook_page_source_t& source,
                      void* argument, const base::string_t& name);
    uint32_t add_page_pixbufs(const base::string_t& title, GdkPixbuf* inactive, GdkPixbuf* active,
                              notebook_page_source_t& source, void* argument,
                              const base::string_t& name);
    // An index past the count ends the process (explode).
    void select(uint32_t index);
    // False (and a warning) when no page has the id.
    bool select_id(int32_t page_id);
    // An index past the count throws base::invalid_argument_exception_t
    // ("index") before anything changes.
    void close(uint32_t index, bool force);
    void close_id(int32_t page_id, bool force);

    bool has_page(int32_t page_id) const;
    bool has_titled_session(const char* title) const;
    bool page_has_id(uint32_t index, int32_t page_id) const;
    bool page_id_at(uint32_t index, int32_t& page_id) const;
    uint32_t index_of(int32_t page_id) const;
    base::ref_ptr_t<notebook_page_t> page_at(uint32_t index) const;
    uint32_t page_count() const { return pages_.count(); }
    uint32_t current_index() const { return current_; }
    bool has_current() const { return has_current_; }
    uint32_t cached_count() const { return cache_.count(); }
    void set_title(uint32_t index, const base::string_t& text);
    void set_title_id(int32_t page_id, const base::string_t& text);
    void add_frame_widget(widget_t& widget);
    void add_strip_start_widget(widget_t& widget);
    void add_strip_end_widget(widget_t& widget);
    void show_strip(bool visible);
    bool strip_visible() const;
    widget_t& frame_row() { return frame_row_; }
    // The logo and name at the strip's start (a window-less box: its
    // owner finds clicks on it by position).
    widget_t& brand() { return brand_box_; }

private:
    void on_tab_select(uint32_t index);
    void on_tab_close(uint32_t index);
    bool draw_frame(GtkWidget* widget, cairo_t* cr);

    base::logger_t log_{"notebook"};
    notebook_listener_t* listener_;
    ui_dispatcher_t dispatcher_;
    base::array_t<base::ref_ptr_t<notebook_page_t>> pages_;
    base::array_t<base::ref_ptr_t<notebook_page_t>> cache_;
    bool has_current_ = false;
    colour_vbox_t outer_column_{255, 255, 255, 0};
    event_box_hlayout_t tab_strip_{232, 232, 232, 0};
    box_t brand_box_;
    plain_widget_t logo_;
    label_t brand_label_;
    box_t strip_filler_, strip_start_, strip_middle_, strip_end_;
    event_box_layout_t frame_row_{240, 240, 240, 0};
    box_t frame_box_;
    colour_vbox_t page_area_{255, 255, 255, 0};
    uint32_t current_ = 0;
};

}  // namespace ui
