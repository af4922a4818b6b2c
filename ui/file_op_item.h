// ui/file_op_item.h: the row of one file operation (download, upload,
// deletion, or files pasted from the clipboard) in a list of transfers: a
// thin progress strip, a 56-pixel icon with an operation badge, title,
// progress and state lines, and an optional cross. The owner runs the
// operation and hands the row its state whenever it changes (a value
// record, so this layer needs nothing of the transfer engine; the engine's
// owners turn their records into it). GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/icon_widget.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class gui_app_t;

enum file_op_type_t : int32_t {
    file_op_download = 1,
    file_op_upload = 2,
    file_op_delete = 3,
    file_op_clipboard = 4,
};

enum file_op_state_code_t : uint8_t {
    file_op_waiting = 1,
    file_op_running = 2,
    file_op_ended = 4,  // successfully when error_code is 0
    file_op_failed = 5,
    file_op_cancelled = 6,
};

struct file_op_entry_t {
    base::string_t name;
    bool folder = false;
};

// One operation as the row shows it.
struct file_op_state_t {
    int32_t type = 0;
    uint8_t state = 0;
    uint64_t total_bytes = 0;
    uint64_t done_bytes = 0;
    uint32_t files = 0;
    uint32_t folders = 0;
    uint32_t done_count = 0;  // entries processed
    uint32_t error_code = 0;
    uint32_t reason = 0;  // 4: access denied
    uint32_t elapsed_ms = 0;
    int32_t id = -1;
    std::optional<file_op_entry_t> first, last;
    base::string_t folder;

    // Bytes for types 1 and 2 (1 with nothing to copy), entries for type 3
    // (1 with none), 0 otherwise.
    double progress() const;
    // Average bytes a second over the elapsed time; 0 before any time.
    uint64_t speed() const;
};

// What hands the row an operation's state (an adapter over the engine's
// own record).
class file_op_source_t {
public:
    virtual ~file_op_source_t();
    virtual file_op_state_t file_op_state() const = 0;
};

class file_op_item_t;

class i_file_op_item_listener_t {
public:
    virtual ~i_file_op_item_listener_t();
    // The cross was clicked; the row stays until its owner removes it.
    virtual void on_close_clicked(file_op_item_t& item) = 0;
};

class file_op_item_t : public container_t {
public:
    // `swap_direction` shows downloads as uploads and back (the peer's
    // operations); the cross is packed only when `closable`.
    file_op_item_t(gui_app_t& app, int32_t type, i_file_op_item_listener_t* listener,
                   bool swap_direction, bool closable, void* user_data);
    ~file_op_item_t() override;

    void update(const file_op_state_t& op);
    void update(const file_op_source_t& source) { update(source.file_op_state()); }
    // A clipboard row's progress, 0 to 100.
    void set_clipboard_progress(uint32_t percent);

    // The id of the operation shown; owners find the row of an operation
    // by it.
    int32_t transfer_id() const { return op_.id; }
    bool is_clipboard() const { return clipboard_; }
    void* user_data() const { return user_data_; }

    double progress() const { return progress_; }
    const base::string_t& title() const { return title_; }
    const base::string_t& progress_text() const { return progress_text_; }
    const base::string_t& state_text() const { return state_text_; }
    const file_op_state_t& shown() const { return op_; }
    bool has_badge() const { return pixbuf_gdk(badge_) != nullptr; }
    GdkPixbuf* file_icon() const { return pixbuf_gdk(file_icon_); }
    bool shows_several() const { return several_; }
    // The colours the strip paints now: done part and rest, 0xRRGGBB.
    uint32_t done_colour() const;
    uint32_t rest_colour() const;
    // The title, progress and state label; the cross and the icon area.
    label_t& title_label() { return title_label_; }
    label_t& progress_label() { return progress_label_; }
    label_t& state_label() { return state_label_; }
    icon_widget_t& cross() { return *cross_; }
    widget_t& icon_area() { return icon_area_; }
    widget_t& strip() { return strip_; }

private:
    void update_title(const file_op_state_t& op);
    void update_tooltip();
    void set_labels();
    void set_badge(const embedded_image_t& image);
    void set_file_icon(GdkPixbuf* icon, bool several);
    bool draw_progress(GtkWidget* widget, cairo_t* cr);
    bool draw_icon(GtkWidget* widget, cairo_t* cr);
    bool draw_separator(GtkWidget* widget, cairo_t* cr);
    base::string_t text(const char* key) const;

    gui_app_t& app_;
    i_file_op_item_listener_t* listener_;
    double progress_ = 0;
    bool swap_direction_;
    bool closable_;
    void* user_data_;
    bool clipboard_;
    base::string_t title_, progress_text_, state_text_;
    // The title the label shows.
    base::string_t shown_title_;
    bool title_set_ = false;
    file_op_state_t op_;
    pixbuf_holder_t badge_, file_icon_;
    bool several_ = false;

    bin_t strip_;
    box_t row_, left_, middle_, right_;
    bin_t icon_area_;
    label_t title_label_, progress_label_, state_label_;
    box_t spacer_top_, spacer_bottom_;
    std::unique_ptr<icon_widget_t> cross_;
    bin_t separator_;
};

}  // namespace ui
