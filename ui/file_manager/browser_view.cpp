// ui/file_manager/browser_view.cpp
#include "ui/file_manager/browser_view.h"

#include <gtk/gtk.h>

#include <mutex>

#include "base/config/config_store.h"
#include "base/time/time_format.h"
#include "session/file_transfer/error_text.h"
#include "ui/file_icons.h"
#include "ui/file_manager/file_names.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace file_manager {

i_file_browser_owner_t::~i_file_browser_owner_t() = default;

struct file_browser_view_t::row_t {
    bool has_entry = false;
    file_transfer::file_entry_t entry;
    sort_key_t key;
};

namespace {

enum browser_column_t : int {
    col_icon = 0,
    col_name = 1,
    col_size = 2,
    col_date = 3,
    col_row = 4,  // index into the pane's rows
    col_editable = 5,
};

}  // namespace

// What the source calls, from any thread: each answer is posted to the
// pane while the pane lives.
class file_browser_view_t::forwarder_t final : public base::ref_counted_t,
                                               public file_transfer::file_browse_callback_t {
public:
    explicit forwarder_t(file_browser_view_t* pane) : pane_(pane) {}
    void detach() {
        std::lock_guard lock(mutex_);
        pane_ = nullptr;
    }
    void on_listing(int32_t code, const file_transfer::entry_list_t& entries) override {
        post([code, entries](file_browser_view_t& p) { p.on_listing(code, entries); });
    }
    void on_folder(int32_t code, const base::string_t& path) override {
        const std::string text = path.c_str();
        post([code, text](file_browser_view_t& p) { p.on_folder(code, text); });
    }
    void on_current_folder(const base::string_t& path) override { on_folder(0, path); }
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}

private:
    template <typename F>
    void post(F job) {
        std::lock_guard lock(mutex_);
        if (!pane_)
            return;
        base::ref_ptr_t<forwarder_t> self(this);
        file_browser_view_t* pane = pane_;
        ui::ui_dispatcher_post(
            pane->dispatcher_,
            [self, pane, job] {
                {
                    std::lock_guard again(self->mutex_);
                    if (self->pane_ != pane)
                        return;
                }
                job(*pane);
            },
            pane);
    }

    std::mutex mutex_;
    file_browser_view_t* pane_;
};

file_browser_view_t::file_browser_view_t(ui::gui_app_t& app, bool local,
                                         i_file_browser_owner_t* owner)
    : app_(app),
      local_(local),
      owner_(owner),
      dispatcher_(app.executor(), this),
      parent_key_(app.config(), 7, base::string_t("qx.files.enable_parent_folder")) {
    forwarder_ = new forwarder_t(this);
    ui::ui_dispatcher_attach(dispatcher_);
}

file_browser_view_t::~file_browser_view_t() {
    // Sources may still answer: stop them, cut the forwarder, drop what it
    // already queued.
    if (source_)
        source_->cancel_requests(forwarder_.get());
    forwarder_->detach();
    ui::ui_dispatcher_detach(dispatcher_);
    notice_slot_.reset();
    if (sorted_)
        g_object_unref(sorted_);
    if (store_)
        g_object_unref(store_);
}

void file_browser_view_t::build() {
    attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));
    GtkWidget* self = ui::widget_gtk(*this);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(self), content_, TRUE, TRUE, 0);

    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    struct button_t {
        const char* icon;
        const char* name;
        void (file_browser_view_t::*action)();
    };
    const button_t buttons[] = {{"go-previous", "back", &file_browser_view_t::go_back},
                                {"go-up", "up", &file_browser_view_t::go_up},
                                {"go-home", "home", &file_browser_view_t::go_home},
                                {"view-refresh", "reload", &file_browser_view_t::reload}};
    for (const button_t& b : buttons) {
        GtkWidget* w = gtk_button_new_from_icon_name(b.icon, GTK_ICON_SIZE_LARGE_TOOLBAR);
        gtk_widget_set_name(w, b.name);
        gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
        g_object_set_data(G_OBJECT(w), "qx-action", reinterpret_cast<gpointer>(&b - buttons));
        g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkWidget* button, gpointer pane_data) {
                             auto* pane = static_cast<file_browser_view_t*>(pane_data);
                             switch (reinterpret_cast<intptr_t>(
                                 g_object_get_data(G_OBJECT(button), "qx-action"))) {
                             case 0: pane->go_back(); break;
                             case 1: pane->go_up(); break;
                             case 2: pane->go_home(); break;
                             default: pane->reload(); break;
                             }
                         }),
                         this);
        gtk_box_pack_start(GTK_BOX(bar_), w, FALSE, FALSE, 0);
        if (b.action == &file_browser_view_t::go_back)
            back_ = w;
    }
    gtk_widget_set_sensitive(back_, FALSE);
    combo_ = gtk_combo_box_text_new_with_entry();
    gtk_box_pack_start(GTK_BOX(bar_), combo_, TRUE, TRUE, 0);
    g_signal_connect(gtk_bin_get_child(GTK_BIN(combo_)), "activate",
                     G_CALLBACK(+[](GtkWidget* entry, gpointer pane_data) {
                         static_cast<file_browser_view_t*>(pane_data)->navigate(
                             gtk_entry_get_text(GTK_ENTRY(entry)));
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(content_), bar_, FALSE, FALSE, 0);

    store_ = gtk_list_store_new(6, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                G_TYPE_INT, G_TYPE_BOOLEAN);
    sorted_ = gtk_tree_model_sort_new_with_model(GTK_TREE_MODEL(store_));
    GtkTreeSortable* sortable = GTK_TREE_SORTABLE(sorted_);
    for (int column : {col_name, col_size, col_date})
        gtk_tree_sortable_set_sort_func(sortable, column, &file_browser_view_t::compare_trampoline,
                                        this, nullptr);
    gtk_tree_sortable_set_default_sort_func(sortable, &file_browser_view_t::compare_trampoline,
                                            this, nullptr);
    gtk_tree_sortable_set_sort_column_id(sortable, col_name, GTK_SORT_ASCENDING);
    tree_ = gtk_tree_view_new_with_model(sorted_);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)),
                                GTK_SELECTION_MULTIPLE);
    GtkTreeViewColumn* icon = gtk_tree_view_column_new_with_attributes(
        "", gtk_cell_renderer_pixbuf_new(), "pixbuf", col_icon, nullptr);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), icon);
    const struct {
        const char* key;
        int column;
    } texts[] = {{"qx.file_browser.sort_header_file_name", col_name},
                 {"qx.file_browser.sort_header_file_size", col_size},
                 {"qx.file_browser.sort_header_last_modified_date", col_date}};
    for (const auto& t : texts) {
        GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(
            ui::translate(app_, t.key).c_str(), gtk_cell_renderer_text_new(), "text", t.column,
            nullptr);
        gtk_tree_view_column_set_sort_column_id(c, t.column);
        gtk_tree_view_column_set_expand(c, t.column == col_name);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), c);
    }
    gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(tree_), TRUE);
    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller_), tree_);
    gtk_box_pack_start(GTK_BOX(content_), scroller_, TRUE, TRUE, 0);
    notice_slot_ = std::make_unique<dialog_slot_t>(self, content_);
    gtk_widget_show_all(self);
}

GtkWidget* file_browser_view_t::path_entry() const { return gtk_bin_get_child(GTK_BIN(combo_)); }

void file_browser_view_t::set_source(file_transfer::file_system_t* source) {
    source_ = source;
    const std::string start = owner_ ? owner_->start_folder(*this) : std::string();
    if (!start.empty())
        navigate(start);
    else
        go_home();
}

void file_browser_view_t::set_source_at(file_transfer::file_system_t* source,
                                        const std::string& path) {
    source_ = source;
    navigate(path);
}

void file_browser_view_t::navigate(const std::string& path) {
    if (source_)
        source_->change_folder(forwarder_.get(), base::string_t(path.c_str()));
}

void file_browser_view_t::go_up() {
    if (source_)
        source_->special_folder(forwarder_.get(), 0);
}

void file_browser_view_t::go_home() {
    if (source_)
        source_->special_folder(forwarder_.get(), 1);
}

void file_browser_view_t::reload() { navigate(gtk_entry_get_text(GTK_ENTRY(path_entry()))); }

void file_browser_view_t::go_back() {
    if (history_.empty())
        return;
    const std::string target = history_.back();
    history_.pop_back();
    going_back_ = true;
    navigate(target);
}

void file_browser_view_t::on_folder(int32_t code, const std::string& path) {
    const bool was_back = going_back_;
    going_back_ = false;
    if (code != 0) {
        show_error(code);
        return;
    }
    // Back does not record where it came from; arriving where we are adds
    // nothing either.
    if (!was_back && !current_.empty() && current_ != path)
        history_.push_back(current_);
    current_ = path;
    gtk_widget_set_sensitive(back_, !history_.empty());
    gtk_entry_set_text(GTK_ENTRY(path_entry()), path.c_str());
    if (owner_)
        owner_->folder_changed(*this, path);
    if (source_)
        source_->list_folder(forwarder_.get(), base::string_t());
}

void file_browser_view_t::clear_rows() {
    gtk_list_store_clear(store_);
    rows_.clear();
}

void file_browser_view_t::add_row(const file_transfer::file_entry_t* entry) {
    auto row = std::make_unique<row_t>();
    std::string size_text, date_text;
    GdkPixbuf* icon = nullptr;
    if (entry) {
        row->has_entry = true;
        row->entry = *entry;
        row->key.has_entry = true;
        row->key.folder = entry->is_folder();
        row->key.size = entry->size();
        row->key.modified = entry->modified();
        row->key.name = entry->display_name().c_str();
        if (!entry->is_folder())
            size_text =
                base::format_byte_size(entry->size(), ui::is_language_french(app_), false).c_str();
        date_text = base::format_local_time(entry->modified()).c_str();
        icon = entry->is_folder() ? ui::folder_icon(entry->is_hidden(), 16)
                                  : ui::file_entry_icon(entry->name(), false, 16);
    } else {
        row->key.name = "..";
        icon = ui::folder_icon(false, 16);
    }
    make_collation_key(row->key);
    // In the list before the store sorts the new row.
    rows_.push_back(std::move(row));
    const row_t& added = *rows_.back();
    GtkTreeIter it;
    gtk_list_store_insert_with_values(store_, &it, -1, col_icon, icon, col_name,
                                      added.key.name.c_str(), col_size, size_text.c_str(), col_date,
                                      date_text.c_str(), col_row, int(rows_.size() - 1),
                                      col_editable, gboolean(entry != nullptr), -1);
    if (icon)
        g_object_unref(icon);
}

void file_browser_view_t::on_listing(int32_t code, const file_transfer::entry_list_t& entries) {
    clear_rows();
    ++listings_;
    bool parent = true;
    {
        const base::string_t& text = parent_key_.load_string();
        if (!base::string_to_bool(text, parent))
            parent = text.c_str()[0] != '0';
    }
    if (!current_.empty() && parent)
        add_row(nullptr);
    if (code != 0) {
        show_error(code);
        return;
    }
    for (const file_transfer::file_entry_t& e : entries)
        add_row(&e);
}

void file_browser_view_t::show_error(int32_t code) {
    const base::string_t text = file_transfer::file_manager_error_text(&app_.translator(), code);
    notice_slot_->show(std::make_unique<notice_dialog_t>(
        app_, this, ui::translate(app_, "qx.file_browser.error.title"), text,
        ui::images::dialog_info, true));
}

void file_browser_view_t::close() { notice_slot_->close(); }

std::vector<std::string> file_browser_view_t::shown_names() const {
    std::vector<std::string> out;
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(sorted_, &it); ok;
         ok = gtk_tree_model_iter_next(sorted_, &it)) {
        gchar* name = nullptr;
        gtk_tree_model_get(sorted_, &it, col_name, &name, -1);
        out.push_back(name ? name : "");
        g_free(name);
    }
    return out;
}

int file_browser_view_t::compare_trampoline(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b,
                                            gpointer self) {
    auto* pane = static_cast<file_browser_view_t*>(self);
    int ra = -1, rb = -1;
    gtk_tree_model_get(model, a, col_row, &ra, -1);
    gtk_tree_model_get(model, b, col_row, &rb, -1);
    if (ra < 0 || rb < 0 || size_t(ra) >= pane->rows_.size() || size_t(rb) >= pane->rows_.size())
        return 0;
    gint column = col_name;
    GtkSortType order = GTK_SORT_ASCENDING;
    gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(pane->sorted_), &column, &order);
    return compare_rows(pane->rows_[size_t(ra)]->key, pane->rows_[size_t(rb)]->key, column,
                        order == GTK_SORT_ASCENDING);
}

}  // namespace file_manager
