#include "ui/abook/chip_list.h"

#include <gtk/gtk.h>

namespace ui {

tag_chip_list_t::tag_chip_list_t() = default;

tag_chip_list_t::~tag_chip_list_t() {
    if (retire_source_ != 0)
        g_source_remove(retire_source_);
    list_.clear();
}

tag_row_t& tag_chip_list_t::add(const base::string_t& tag) {
    base::ref_ptr_t<tag_row_t> chip(new tag_row_t(abook_tag_t{tag, 0, 0}, false));
    gtk_widget_set_tooltip_text(widget_gtk(*chip), tag.c_str());
    if (!chip_name_.empty())
        gtk_widget_set_name(GTK_WIDGET(label_gtk(chip->name_label())), chip_name_.c_str());
    gtk_widget_show_all(widget_gtk(*chip));
    list_.append(*chip);
    chips_.push_back(chip);
    return *chip;
}

bool tag_chip_list_t::remove(const tag_row_t& chip) {
    for (auto it = chips_.begin(); it != chips_.end(); ++it) {
        if (it->get() != &chip)
            continue;
        base::ref_ptr_t<tag_row_t> gone = *it;
        chips_.erase(it);
        list_.remove(*gone);
        retire(gone);
        return true;
    }
    return false;
}

void tag_chip_list_t::clear() {
    std::vector<base::ref_ptr_t<tag_row_t>> gone;
    gone.swap(chips_);
    list_.clear();
    for (auto& chip : gone)
        retire(chip);
}

int32_t tag_chip_list_t::find(const base::string_t& tag) const {
    for (size_t i = 0; i < chips_.size(); ++i)
        if (chips_[i]->tag().path.equals(tag))
            return int32_t(i);
    return -1;
}

std::vector<base::string_t> tag_chip_list_t::texts() const {
    std::vector<base::string_t> out;
    for (const auto& chip : chips_)
        out.push_back(chip->tag().path);
    return out;
}

void tag_chip_list_t::retire(base::ref_ptr_t<tag_row_t> chip) {
    retired_.push_back(chip);
    if (retire_source_ == 0)
        retire_source_ = g_idle_add(&tag_chip_list_t::release_retired, this);
}

int tag_chip_list_t::release_retired(void* self) {
    auto* list = static_cast<tag_chip_list_t*>(self);
    list->retire_source_ = 0;
    list->retired_.clear();
    return G_SOURCE_REMOVE;
}

}  // namespace ui
