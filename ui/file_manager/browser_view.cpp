// ui/file_manager/browser_view.cpp
#include "ui/file_manager/browser_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/config/config_store.h"
#include "base/time/time_format.h"
#include "session/file_transfer/error_text.h"
#include "ui/file_icons.h"
#include "ui/file_manager/file_names.h"
#include "ui/file_manager/properties_dialog.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace file_manager {

i_file_browser_owner_t::~i_file_browser_owner_t() = default;

struct file_browser_view_t::row_t {
    bool has_entry = false;
    bool placeholder = false;  // the new folder being named
    file_transfer::file_entry_t entry;
    sort_key_t key;
    GtkTreeIter iter{};  // the store's iterators stay valid while the row is there
};

struct file_browser_view_t::change_t {
    file_transfer::entry_list_t added, removed, changed;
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

// The invalid-parameter code: what a source answers a name it refuses.
constexpr int32_t refused_name_code = 5;

}  // namespace

// What the source calls, from any thread: each answer is posted to the
// pane while the pane lives.
class file_browser_view_t::forwarder_t final : public base::ref_counted_t,
                                               public file_transfer::file_browse_callback_t,
                                               public file_transfer::folder_watch_listener_t {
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
    void on_folder_made(int32_t code) override {
        post([code](file_browser_view_t& p) { p.on_result(code); });
    }
    void on_rename_result(int32_t code) override {
        post([code](file_browser_view_t& p) { p.on_result(code); });
    }
    bool on_changes(const file_transfer::entry_list_t& added,
                    const file_transfer::entry_list_t& removed,
                    const file_transfer::entry_list_t& changed) override {
        post([added, removed, changed](file_browser_view_t& p) {
            p.on_changes(added, removed, changed);
        });
        return true;
    }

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
                                         i_file_browser_owner_t* owner, bool transfer_entries)
    : app_(app),
      local_(local),
      owner_(owner),
      dispatcher_(app.executor(), this),
      parent_key_(app.config(), 7, base::string_t("qx.files.enable_parent_folder")) {
    forwarder_ = new forwarder_t(this);
    menu_ = std::make_unique<file_browser_menu_t>(app, *this, local, transfer_entries);
    ui::ui_dispatcher_attach(dispatcher_);
}

file_browser_view_t::~file_browser_view_t() {
    // An edit under way ends when the list goes: nothing may reach the pane
    // from then on.
    for (gpointer object : {gpointer(tree_), gpointer(name_renderer_)})
        if (object)
            g_signal_handlers_disconnect_by_data(object, this);
    // Sources may still answer: stop them, cut the forwarder, drop what it
    // already queued.
    drop_source();
    forwarder_->detach();
    ui::ui_dispatcher_detach(dispatcher_);
    notice_slot_.reset();
    menu_.reset();
    for (GtkTreeViewColumn* c : sort_columns_)
        if (c)
            g_signal_handlers_disconnect_by_data(c, this);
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

    store_ = new_store();
    tree_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)),
                                GTK_SELECTION_MULTIPLE);
    GtkTreeViewColumn* icon = gtk_tree_view_column_new_with_attributes(
        "", gtk_cell_renderer_pixbuf_new(), "pixbuf", col_icon, nullptr);
    // Every row has one height and the columns fixed widths, so the list
    // never measures its rows: with a hundred thousand of them that
    // measuring costs more than all the rest of a listing.
    gtk_tree_view_column_set_sizing(icon, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(icon, 28);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), icon);
    const struct {
        const char* key;
        int column;
        int width;
    } texts[] = {{"qx.file_browser.sort_header_file_name", col_name, 120},
                 {"qx.file_browser.sort_header_file_size", col_size, 80},
                 {"qx.file_browser.sort_header_last_modified_date", col_date, 190}};
    for (const auto& t : texts) {
        GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
        GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(
            ui::translate(app_, t.key).c_str(), renderer, "text", t.column, nullptr);
        if (t.column == col_name) {
            name_column_ = c;
            name_renderer_ = renderer;
            g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
            gtk_tree_view_column_add_attribute(c, renderer, "editable", col_editable);
        }
        // The pane sorts its rows itself: a sorting model over the store
        // shifts every row behind each one inserted.
        g_object_set_data(G_OBJECT(c), "qx-column", GINT_TO_POINTER(t.column));
        g_signal_connect(
            c, "clicked", G_CALLBACK(+[](GtkTreeViewColumn* column, gpointer pane_data) {
                auto* pane = static_cast<file_browser_view_t*>(pane_data);
                const int which = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "qx-column"));
                pane->sort_by(which, which == pane->sort_column_ ? !pane->sort_ascending_ : true);
            }),
            this);
        gtk_tree_view_column_set_expand(c, t.column == col_name);
        gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(c, t.width);
        gtk_tree_view_column_set_resizable(c, TRUE);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), c);
        sort_columns_[t.column - col_name] = c;
    }
    show_sort_indicator();
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(tree_), TRUE);
    gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(tree_), TRUE);
    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller_), tree_);
    gtk_box_pack_start(GTK_BOX(content_), scroller_, TRUE, TRUE, 0);
    notice_slot_ = std::make_unique<dialog_slot_t>(self, content_);

    gtk_widget_add_events(tree_, GDK_KEY_PRESS_MASK);
    g_signal_connect(
        tree_, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer pane_data) {
            return gboolean(static_cast<file_browser_view_t*>(pane_data)->on_button_press(*event));
        }),
        this);
    g_signal_connect(
        tree_, "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer pane_data) {
            return gboolean(static_cast<file_browser_view_t*>(pane_data)->on_key_press(*event));
        }),
        this);
    g_signal_connect_after(
        name_renderer_, "edited",
        G_CALLBACK(+[](GtkCellRendererText*, gchar* path, gchar* text, gpointer pane_data) {
            auto* pane = static_cast<file_browser_view_t*>(pane_data);
            pane->on_name_edited(path ? path : "", text ? text : "");
            pane->after_edit();
        }),
        this);
    g_signal_connect(name_renderer_, "editing-canceled",
                     G_CALLBACK(+[](GtkCellRenderer*, gpointer pane_data) {
                         auto* pane = static_cast<file_browser_view_t*>(pane_data);
                         pane->cancel_new_folder();
                         pane->after_edit();
                     }),
                     this);
    menu_->build();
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

void file_browser_view_t::drop_source() {
    if (!source_)
        return;
    source_->cancel_requests(forwarder_.get());
    if (watching_)
        source_->unwatch();
    watching_ = false;
    source_ = nullptr;
    pending_listings_ = 0;
    late_changes_.clear();
    held_changes_.clear();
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
    // Watched before it is listed: a change between the listing and the
    // watch's start would be lost; one the listing holds already finds
    // its row and updates it.
    // Changes heard before this point belong to the folder left.
    late_changes_.clear();
    if (source_) {
        source_->watch(forwarder_.get());
        watching_ = true;
        ++pending_listings_;
        source_->list_folder(forwarder_.get(), base::string_t());
    }
    if (owner_)
        owner_->folder_changed(*this, path);
}

GtkListStore* file_browser_view_t::new_store() {
    return gtk_list_store_new(6, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                              G_TYPE_INT, G_TYPE_BOOLEAN);
}

struct file_browser_view_t::row_look_t {
    row_look_t() = default;
    row_look_t(row_look_t&& other) noexcept
        : size(std::move(other.size)),
          date(std::move(other.date)),
          icon(std::exchange(other.icon, nullptr)) {}
    row_look_t& operator=(row_look_t&& other) noexcept {
        size = std::move(other.size);
        date = std::move(other.date);
        std::swap(icon, other.icon);
        return *this;
    }
    ~row_look_t() {
        if (icon)
            g_object_unref(icon);
    }
    std::string size;
    std::string date;
    GdkPixbuf* icon = nullptr;  // owned
};

file_browser_view_t::row_look_t file_browser_view_t::describe(
    row_t& row, const file_transfer::file_entry_t& entry, bool folder_size) const {
    row.has_entry = true;
    row.entry = entry;
    row.key.has_entry = true;
    row.key.folder = entry.is_folder();
    row.key.size = entry.size();
    row.key.modified = entry.modified();
    row.key.name = entry.display_name().c_str();
    make_collation_key(row.key);
    row_look_t look;
    if (folder_size || !entry.is_folder())
        look.size =
            base::format_byte_size(entry.size(), ui::is_language_french(app_), false).c_str();
    look.date = base::format_local_time(entry.modified()).c_str();
    look.icon = entry.is_folder() ? ui::folder_icon(entry.is_hidden(), 16)
                                  : ui::file_entry_icon(entry.name(), false, 16);
    return look;
}

int file_browser_view_t::shown_compare(const sort_key_t& a, const sort_key_t& b) const {
    // compare_rows answers as GTK's sort functions do: reversed here for a
    // descending order.
    const int c = compare_rows(a, b, sort_column_, sort_ascending_);
    return sort_ascending_ ? c : -c;
}

int file_browser_view_t::make_row(const file_transfer::file_entry_t* entry, bool placeholder,
                                  row_look_t& look) {
    auto row = std::make_unique<row_t>();
    if (entry) {
        look = describe(*row, *entry, false);
    } else {
        row->placeholder = placeholder;
        row->key.name =
            placeholder ? ui::translate(app_, "qx.file_browser.new_folder").c_str() : "..";
        make_collation_key(row->key);
        look.icon = ui::folder_icon(false, 16);
    }
    rows_.push_back(std::move(row));
    return int(rows_.size() - 1);
}

void file_browser_view_t::put_row(GtkListStore* store, int index, int position,
                                  const row_look_t& look) {
    row_t& row = *rows_[size_t(index)];
    gtk_list_store_insert_with_values(store, &row.iter, position, col_icon, look.icon, col_name,
                                      row.key.name.c_str(), col_size, look.size.c_str(), col_date,
                                      look.date.c_str(), col_row, index, col_editable,
                                      gboolean(row.has_entry || row.placeholder), -1);
}

int file_browser_view_t::insert_position(const row_t& row) const {
    // After the rows that go first or compare equal.
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    int lo = 0, hi = gtk_tree_model_iter_n_children(model, nullptr);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        GtkTreeIter it;
        int i = -1;
        if (gtk_tree_model_iter_nth_child(model, &it, nullptr, mid))
            gtk_tree_model_get(model, &it, col_row, &i, -1);
        const bool before = i >= 0 && size_t(i) < rows_.size() && rows_[size_t(i)] &&
                            shown_compare(row.key, rows_[size_t(i)]->key) < 0;
        if (before)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int file_browser_view_t::add_row(const file_transfer::file_entry_t* entry, bool placeholder) {
    row_look_t look;
    const int index = make_row(entry, placeholder, look);
    const int position = insert_position(*rows_[size_t(index)]);
    put_row(store_, index, position, look);
    return position;
}

bool file_browser_view_t::find_entry_row(const std::string& name, int* index) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        const row_t* row = rows_[i].get();
        if (row && row->has_entry && row->key.name == name) {
            *index = int(i);
            return true;
        }
    }
    return false;
}

void file_browser_view_t::on_changes(const file_transfer::entry_list_t& added,
                                     const file_transfer::entry_list_t& removed,
                                     const file_transfer::entry_list_t& changed) {
    if (pending_listings_ > 0)
        late_changes_.push_back({added, removed, changed});
    if (editing() || !held_changes_.empty()) {
        held_changes_.push_back({added, removed, changed});
        return;
    }
    apply_changes(added, removed, changed);
}

bool file_browser_view_t::editing() const {
    gboolean editing = FALSE;
    if (name_renderer_)
        g_object_get(name_renderer_, "editing", &editing, nullptr);
    return editing != FALSE;
}

void file_browser_view_t::after_edit() {
    // Once GTK's own handlers are done with the edited row.
    ui::ui_dispatcher_post(
        dispatcher_, [this] { apply_held_changes(); }, this);
}

void file_browser_view_t::apply_held_changes() {
    if (editing())
        return;
    const std::vector<change_t> held = std::move(held_changes_);
    held_changes_.clear();
    for (const change_t& c : held)
        apply_changes(c.added, c.removed, c.changed);
}

void file_browser_view_t::apply_changes(const file_transfer::entry_list_t& added,
                                        const file_transfer::entry_list_t& removed,
                                        const file_transfer::entry_list_t& changed) {
    int index = -1;
    file_transfer::entry_list_t changed_too;
    for (const file_transfer::file_entry_t& e : added) {
        if (!listed(e))
            continue;
        if (find_entry_row(e.display_name().c_str(), &index))
            changed_too.push_back(e);
        else
            add_row(&e);
    }
    for (const file_transfer::file_entry_t& e : removed) {
        if (!find_entry_row(e.display_name().c_str(), &index))
            continue;
        // Out of the list first: a row being edited ends its edit on removal.
        const std::unique_ptr<row_t> row = std::move(rows_[size_t(index)]);
        gtk_list_store_remove(store_, &row->iter);
    }
    bool moved = false;
    // A changed folder shows its size too; one added again as listed.
    auto update = [&](const file_transfer::file_entry_t& e, bool folder_size) {
        if (!find_entry_row(e.display_name().c_str(), &index))
            return;
        row_t& row = *rows_[size_t(index)];
        const sort_key_t before = row.key;
        row_look_t look = describe(row, e, folder_size);
        gtk_list_store_set(store_, &row.iter, col_icon, look.icon, col_name, row.key.name.c_str(),
                           col_size, look.size.c_str(), col_date, look.date.c_str(), -1);
        moved = moved || compare_rows(before, row.key, sort_column_, true) != 0;
    };
    for (const file_transfer::file_entry_t& e : changed)
        update(e, true);
    for (const file_transfer::file_entry_t& e : changed_too)
        update(e, false);
    // A new size or date may move a row when the list is sorted by it.
    if (moved)
        sort_by(sort_column_, sort_ascending_);
}

bool file_browser_view_t::listed(const file_transfer::file_entry_t& entry) const {
    if (name_suffix_.empty() || entry.is_folder())
        return true;
    const base::string_t& name = entry.display_name();
    const size_t length = name.length();
    return length >= name_suffix_.size() &&
           name_suffix_.compare(0, std::string::npos,
                                name.c_str() + length - name_suffix_.size()) == 0;
}

void file_browser_view_t::on_result(int32_t code) {
    // A new or renamed entry arrives through the watch.
    if (code != 0)
        show_error(code);
}

void file_browser_view_t::on_listing(int32_t code, const file_transfer::entry_list_t& entries) {
    ++listings_;
    // A new store is filled, in the shown order, while no view follows it,
    // then replaces the old one whole: emptying the old store row by row
    // and inserting into a shown one costs the view work for every row.
    rows_.clear();
    // The listing is newer than what was held, or those changes are
    // replayed below with the late ones.
    held_changes_.clear();
    GtkListStore* store = new_store();
    bool parent = true;
    {
        const base::string_t& text = parent_key_.load_string();
        if (!base::string_to_bool(text, parent))
            parent = text.c_str()[0] != '0';
    }
    std::vector<row_look_t> looks;
    looks.reserve(entries.size() + 1);
    rows_.reserve(entries.size() + 1);
    if (!current_.empty() && parent)
        make_row(nullptr, false, looks.emplace_back());
    if (code == 0)
        for (const file_transfer::file_entry_t& e : entries)
            if (listed(e))
                make_row(&e, false, looks.emplace_back());
    std::vector<int> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return shown_compare(rows_[size_t(a)]->key, rows_[size_t(b)]->key) < 0;
    });
    for (int index : order)
        put_row(store, index, -1, looks[size_t(index)]);
    gtk_tree_view_set_model(GTK_TREE_VIEW(tree_), GTK_TREE_MODEL(store));
    g_object_unref(store_);
    store_ = store;
    if (pending_listings_ > 0)
        --pending_listings_;
    // In the order heard: each sets a name's state, so the last one wins
    // whether the listing was taken before or after it.
    if (code == 0)
        for (const change_t& c : late_changes_)
            apply_changes(c.added, c.removed, c.changed);
    if (pending_listings_ == 0)
        late_changes_.clear();
    if (code != 0)
        show_error(code);
}

void file_browser_view_t::sort_by(int column, bool ascending) {
    if (column != sort_by_name && column != sort_by_size && column != sort_by_date)
        return;
    sort_column_ = column;
    sort_ascending_ = ascending;
    show_sort_indicator();
    // new_order[new position] = old position.
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    std::vector<const row_t*> shown;
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
        int i = -1;
        gtk_tree_model_get(model, &it, col_row, &i, -1);
        shown.push_back(i >= 0 && size_t(i) < rows_.size() ? rows_[size_t(i)].get() : nullptr);
    }
    if (shown.size() < 2)
        return;
    static const sort_key_t none;
    std::vector<gint> order(shown.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = gint(i);
    std::stable_sort(order.begin(), order.end(), [&](gint a, gint b) {
        const sort_key_t& ka = shown[size_t(a)] ? shown[size_t(a)]->key : none;
        const sort_key_t& kb = shown[size_t(b)] ? shown[size_t(b)]->key : none;
        return shown_compare(ka, kb) < 0;
    });
    gtk_list_store_reorder(store_, order.data());
}

void file_browser_view_t::show_sort_indicator() {
    for (int i = 0; i < 3; ++i) {
        if (!sort_columns_[i])
            continue;
        const bool sorted = col_name + i == sort_column_;
        gtk_tree_view_column_set_sort_indicator(sort_columns_[i], sorted);
        if (sorted)
            gtk_tree_view_column_set_sort_order(
                sort_columns_[i], sort_ascending_ ? GTK_SORT_ASCENDING : GTK_SORT_DESCENDING);
    }
}

void file_browser_view_t::show_error(int32_t code) {
    const base::string_t text = file_transfer::file_manager_error_text(&app_.translator(), code);
    notice_slot_->show(std::make_unique<notice_dialog_t>(
        app_, this, ui::translate(app_, "qx.file_browser.error.title"), text,
        ui::images::dialog_info, true));
}

void file_browser_view_t::close() { notice_slot_->close(); }

std::vector<const file_browser_view_t::row_t*> file_browser_view_t::selected_rows() const {
    std::vector<const row_t*> out;
    GtkTreeModel* model = nullptr;
    GList* paths = gtk_tree_selection_get_selected_rows(
        gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), &model);
    for (GList* p = paths; p; p = p->next) {
        GtkTreeIter it;
        int i = -1;
        if (gtk_tree_model_get_iter(model, &it, static_cast<GtkTreePath*>(p->data)))
            gtk_tree_model_get(model, &it, col_row, &i, -1);
        if (i >= 0 && size_t(i) < rows_.size() && rows_[size_t(i)])
            out.push_back(rows_[size_t(i)].get());
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return out;
}

bool file_browser_view_t::on_button_press(const GdkEventButton& event) {
    if (event.type == GDK_2BUTTON_PRESS && event.button == 1) {
        if (!activate_selection() && owner_)
            owner_->open_selection(local_);
        return false;
    }
    if (event.button != 3)
        return false;
    // Inside a multiple selection the click must not select the row under
    // the pointer alone.
    const size_t n = selected_count();
    menu_->popup(reinterpret_cast<const GdkEvent*>(&event));
    return n > 1;
}

bool file_browser_view_t::on_key_press(const GdkEventKey& event) {
    // Return and keypad Enter.
    if ((event.keyval & ~0x80u) != GDK_KEY_Return)
        return false;
    activate_selection();
    return true;
}

size_t file_browser_view_t::selected_count() const {
    return size_t(
        gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_))));
}

base::ref_ptr_t<file_name_list_t> file_browser_view_t::selected_names() const {
    base::ref_ptr_t<file_name_list_t> list(new file_name_list_t);
    for (const row_t* row : selected_rows())
        if (row->has_entry)
            list->names.push_back(row->entry.name());
    return list;
}

bool file_browser_view_t::activate_selection() {
    const std::vector<const row_t*> rows = selected_rows();
    if (rows.size() != 1 || !source_)
        return false;
    const row_t& row = *rows.front();
    if (!row.has_entry) {
        source_->special_folder(forwarder_.get(), 0);
        return true;
    }
    if (!row.entry.is_folder())
        return false;
    std::string path = current_;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += row.entry.display_name().c_str();
    navigate(path);
    return true;
}

void file_browser_view_t::start_editing(GtkTreePath* path) {
    gtk_widget_grab_focus(tree_);
    gtk_tree_view_set_cursor_on_cell(GTK_TREE_VIEW(tree_), path, name_column_, name_renderer_,
                                     TRUE);
}

void file_browser_view_t::begin_rename() {
    GtkTreeModel* model = nullptr;
    GList* paths = gtk_tree_selection_get_selected_rows(
        gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), &model);
    const std::vector<const row_t*> rows = selected_rows();
    // ".." and the new folder's row have no name to change.
    if (rows.size() == 1 && rows.front()->has_entry && paths)
        start_editing(static_cast<GtkTreePath*>(paths->data));
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

void file_browser_view_t::begin_new_folder() {
    if (new_folder_)
        return;
    new_folder_ = true;
    GtkTreePath* path = gtk_tree_path_new_from_indices(add_row(nullptr, true), -1);
    start_editing(path);
    gtk_tree_path_free(path);
}

void file_browser_view_t::remove_placeholder() {
    for (std::unique_ptr<row_t>& slot : rows_)
        if (slot && slot->placeholder) {
            // Out of the list first: removing the row ends its edit, whose
            // handlers come back here.
            const std::unique_ptr<row_t> row = std::move(slot);
            gtk_list_store_remove(store_, &row->iter);
            return;
        }
}

void file_browser_view_t::cancel_new_folder() {
    new_folder_ = false;
    remove_placeholder();
}

void file_browser_view_t::on_name_edited(const std::string& path, const std::string& text) {
    if (new_folder_) {
        cancel_new_folder();
        // The unchanged placeholder text is a name like any other.
        if (!typed_name_acceptable(text))
            show_error(refused_name_code);
        else if (source_)
            source_->make_folder(forwarder_.get(), base::string_t(text.c_str()));
        return;
    }
    GtkTreeIter it;
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    if (!gtk_tree_model_get_iter_from_string(model, &it, path.c_str()))
        return;
    int i = -1;
    gtk_tree_model_get(model, &it, col_row, &i, -1);
    if (i < 0 || size_t(i) >= rows_.size() || !rows_[size_t(i)] || !rows_[size_t(i)]->has_entry)
        return;
    const row_t& row = *rows_[size_t(i)];
    if (text == row.key.name)
        return;
    if (!typed_name_acceptable(text)) {
        show_error(refused_name_code);
        return;
    }
    if (source_)
        source_->rename(forwarder_.get(), row.entry.name(), base::string_t(text.c_str()));
}

void file_browser_view_t::request_transfer() {
    if (owner_)
        owner_->transfer_selection(local_);
}

void file_browser_view_t::request_delete() {
    if (owner_)
        owner_->delete_selection(local_);
}

void file_browser_view_t::show_properties() {
    if (!source_)
        return;
    file_transfer::entry_list_t entries;
    for (const row_t* row : selected_rows())
        if (row->has_entry)
            entries.push_back(row->entry);
    if (entries.empty())
        return;
    notice_slot_->show(std::make_unique<file_properties_dialog_t>(app_, *source_, this, entries));
}

std::vector<std::string> file_browser_view_t::shown_names() const {
    std::vector<std::string> out;
    GtkTreeIter it;
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
        gchar* name = nullptr;
        gtk_tree_model_get(model, &it, col_name, &name, -1);
        out.push_back(name ? name : "");
        g_free(name);
    }
    return out;
}

}  // namespace file_manager
