// ui/abook/abook_dialog.h: the address-book panel's dialogs as pages of one
// widget shown in place of the panel's content: create and delete a book,
// manage books (rename, remove rows) and confirm the deletion, add or move
// entries with a book chooser, rename a tag, an entry's tags and an error. The dialog
// only holds what the user typed and chose; the panel opens the pages, reads
// them back at OK and sends the requests. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "abook/records.h"
#include "base/log/log.h"
#include "base/memory/list.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/abook/abook_texts.h"
#include "ui/abook/chip_list.h"
#include "ui/button.h"
#include "ui/entry.h"
#include "ui/flat_entry.h"
#include "ui/label.h"
#include "ui/tag_row.h"
#include "ui/widget.h"

namespace ui {

class accent_box_t;
class event_box_layout_t;
class gui_app_t;

// The page that is open.
enum class abook_dialog_kind_t : uint32_t {
    none = 0,
    create_book = 1,
    delete_book = 2,
    manage_books = 3,
    confirm_delete = 4,
    add_entries = 5,
    move_entries = 6,
    rename_tag = 7,
    error = 8,
    manage_tags = 9,
};

// Stands for "no address book" where a book id is asked for.
constexpr uint64_t no_roster_id = ~uint64_t(0);

// The panel: what the pages tell it while they are open.
class i_abook_dialog_listener_t {
public:
    virtual ~i_abook_dialog_listener_t();
    virtual void tag_item(const abook::abook_item_t& item, const base::string_t& tag) = 0;
    virtual void untag_item(const abook::abook_item_t& item, const base::string_t& tag) = 0;
    // The entry page's chooser changed to the book of that id (no_roster_id:
    // nothing chosen).
    virtual void select_address_book(uint64_t roster_id) = 0;
};

// One book of the manage page: its name to edit and a button removing the
// row from the page.
class abook_manage_row_t {
public:
    using delete_handler_t = base::callback_t<void(uint32_t index)>;

    abook_manage_row_t(uint32_t index, const abook::abook_roster_t& book,
                       const delete_handler_t& on_delete);
    ~abook_manage_row_t();
    abook_manage_row_t(const abook_manage_row_t&) = delete;
    abook_manage_row_t& operator=(const abook_manage_row_t&) = delete;

    uint32_t index() const { return index_; }
    // Takes the entry out of the page.
    void detach();
    void set_index(uint32_t index) { index_ = index; }
    // The book with the name as the entry holds it now.
    abook::abook_roster_t collect();
    const abook::abook_roster_t& book() const { return book_; }
    flat_image_entry_t& entry() { return *entry_; }
    push_button_t& delete_button() { return *delete_; }

private:
    uint32_t index_;
    abook::abook_roster_t book_;
    base::ref_ptr_t<flat_image_entry_t> entry_;
    base::ref_ptr_t<push_button_t> delete_;
    delete_handler_t on_delete_;
};

class abook_dialog_t : public box_t {
public:
    using button_handler_t = base::callback_t<void()>;

    static constexpr int frame_width = 500;
    static constexpr int tags_frame_width = 700;

    // Built hidden-marked as shown, then reset; `listener` may be null.
    abook_dialog_t(gui_app_t& app, i_abook_dialog_listener_t* listener);
    ~abook_dialog_t() override;

    // Every page hidden, Cancel shown, the frame 500 wide, kind none.
    void reset();
    // Resets, then shows the page of `kind` with its headline and buttons.
    void open_page(abook_dialog_kind_t kind);
    abook_dialog_kind_t kind() const { return kind_; }

    void show() override;
    void hide();
    bool is_shown() const { return shown_; }

    // OK runs the handler, and so does Enter in the create page's name
    // field; Cancel and Escape there run the Cancel handler.
    void set_ok_handler(const button_handler_t& handler) { ok_handler_ = handler; }
    void set_cancel_handler(const button_handler_t& handler) { cancel_handler_ = handler; }
    void set_headline(const base::string_t& text);
    // The error page's text, shown literally.
    void set_message(const base::string_t& text);

    // Create page.
    base::string_t book_name() const;

    // Entry page (add and move).
    void set_entry_texts(const base::string_t& addresses, const base::string_t& names);
    base::string_t addresses_text() const;
    base::string_t names_text() const;
    // Fills the chooser from `books`, the book at `selected` chosen (-1:
    // none). On the move page that book is the source and gets no row;
    // the first other book is chosen. Rows carry the books' ids.
    void fill_book_combo(const base::list_t<abook::abook_roster_t>& books, int32_t selected);
    // The chosen row's book, no_roster_id without one.
    uint64_t selected_book_id() const;
    // Its position in the list last filled in, the list's length when it
    // has gone from there; 0 without a chosen row.
    uint32_t selected_book_index() const;

    // Rename page: badge and field show the last level of `path`.
    void set_rename_tag(const base::string_t& path);
    base::string_t rename_text() const;

    // Manage page.
    void set_manage_books(const base::list_t<abook::abook_roster_t>& books);
    void remove_manage_row(uint32_t index);
    // The rows' books with their names as edited, in row order.
    book_rows_t collect_manage_rows();
    void clear_manage_rows();
    uint32_t manage_row_count() const { return uint32_t(manage_rows_.size()); }
    abook_manage_row_t& manage_row(uint32_t index) { return *manage_rows_.at(index); }

    // Manage-tags page: the entry whose tags it shows (hint "Tags for …",
    // 7 px per byte of it, at most 600 px wide).
    void set_tag_item(const abook::abook_item_t& item);
    const abook::abook_item_t& tag_item() const { return tag_item_; }
    // The upper box: the entry's tags, each with a cross that asks to
    // untag; the lower box: the book's other tags, a double click asks to
    // tag. Both only ask: the boxes change when the model reports again.
    void fill_tags(const std::vector<base::string_t>& own, const std::vector<base::string_t>& all);
    // The new-tag field's text (not trimmed) tags the entry; the field is
    // emptied either way.
    void add_typed_tag();
    tag_chip_list_t& own_tags() { return *own_tags_; }
    tag_chip_list_t& available_tags() { return *available_tags_; }
    entry_t& new_tag_field() { return *new_tag_; }
    push_button_t& new_tag_button() { return *new_tag_ok_; }
    label_t& tag_hint() { return *tag_hint_; }

    // Confirm page: the books named there when it opens.
    void set_books_to_delete(const book_rows_t& books) { books_to_delete_ = books; }
    const book_rows_t& books_to_delete() const { return books_to_delete_; }
    void clear_confirmation();

    // Parts, for the panel's tests.
    push_button_t& ok_button() { return *ok_; }
    push_button_t& cancel_button() { return *cancel_; }
    entry_t& name_field() { return *new_name_; }
    entry_t& address_field() { return *address_; }
    entry_t& names_field() { return *names_; }
    entry_t& rename_field() { return *rename_; }
    GtkWidget* book_chooser() const { return chooser_; }
    GtkWidget* frame() const;
    const base::string_t& headline() const { return headline_text_; }
    const base::string_t& message() const { return message_text_; }
    const base::string_t& rename_badge_text() const { return badge_->text(); }
    uint32_t confirmation_count() const { return uint32_t(confirm_labels_.size()); }
    GtkLabel* confirmation_label(uint32_t index) const;
    // The open page's box (null for none).
    GtkWidget* page(abook_dialog_kind_t kind) const;

private:
    void build();
    GtkWidget* held_label(const base::string_t& text);
    GtkWidget* build_entry_page();
    GtkWidget* build_manage_page();
    GtkWidget* build_confirm_page();
    GtkWidget* build_tags_page();
    void set_buttons(const char* ok_key, const char* cancel_key, bool red_cancel);
    void show_confirmation();
    void book_changed();

    gui_app_t& app_;
    i_abook_dialog_listener_t* listener_;
    base::logger_t log_{"abook_dialog"};
    bool shown_ = false;
    abook_dialog_kind_t kind_ = abook_dialog_kind_t::none;
    button_handler_t ok_handler_;
    button_handler_t cancel_handler_;
    base::list_t<abook::abook_roster_t> books_;
    std::vector<std::unique_ptr<abook_manage_row_t>> manage_rows_;
    std::vector<std::unique_ptr<abook_manage_row_t>> removed_rows_;
    book_rows_t books_to_delete_;
    std::vector<base::ref_ptr_t<label_t>> confirm_labels_;
    base::string_t headline_text_;
    base::string_t message_text_;
    bool filling_combo_ = false;

    base::ref_ptr_t<accent_box_t> frame_;
    base::ref_ptr_t<label_t> headline_;
    base::ref_ptr_t<push_button_t> ok_;
    base::ref_ptr_t<push_button_t> cancel_;
    base::ref_ptr_t<entry_t> new_name_;
    base::ref_ptr_t<label_t> delete_text_;
    base::ref_ptr_t<label_t> manage_text_;
    base::ref_ptr_t<event_box_layout_t> manage_box_;
    base::ref_ptr_t<label_t> confirm_text_;
    base::ref_ptr_t<event_box_layout_t> confirm_box_;
    base::ref_ptr_t<label_t> undo_text_;
    base::ref_ptr_t<entry_t> address_;
    base::ref_ptr_t<entry_t> names_;
    base::ref_ptr_t<tag_badge_t> badge_;
    base::ref_ptr_t<entry_t> rename_;
    base::ref_ptr_t<label_t> error_text_;
    abook::abook_item_t tag_item_;
    base::ref_ptr_t<label_t> tag_hint_;
    std::unique_ptr<tag_chip_list_t> own_tags_;
    std::unique_ptr<tag_chip_list_t> available_tags_;
    base::ref_ptr_t<entry_t> new_tag_;
    base::ref_ptr_t<push_button_t> new_tag_ok_;
    // Fixed labels and the icon, kept for the dialog's life.
    std::vector<base::ref_ptr_t<widget_t>> held_;
    GtkWidget* chooser_ = nullptr;
    signal_slot_t<plain_handler_t> chooser_changed_slot_;
    GtkListStore* chooser_store_ = nullptr;
    // The pages in kind order: create, delete, manage, confirm, entry,
    // rename, error, tags.
    GtkWidget* pages_[8] = {};
};

}  // namespace ui
