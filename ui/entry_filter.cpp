// ui/entry_filter.cpp
#include "ui/entry_filter.h"

#include <gtk/gtk.h>

#include "base/log/log.h"

namespace ui {
namespace {

const base::logger_t& filter_log() {
    static const base::logger_t log("entry_filter");
    return log;
}

// The byte offset of character `position` in `text`, clamped to the text
// (a negative position means the end).
uint32_t byte_offset(const char* text, int position) {
    const glong chars = g_utf8_strlen(text, -1);
    if (position < 0 || position > chars)
        position = int(chars);
    return uint32_t(g_utf8_offset_to_pointer(text, position) - text);
}

int clamp_position(const char* text, int position) {
    const glong chars = g_utf8_strlen(text, -1);
    return position < 0 || position > chars ? int(chars) : position;
}

}  // namespace

entry_filter_t::entry_filter_t(GtkWidget* entry) : widget_t(nullptr) {
    attach(entry, base::string_t());
}

entry_filter_t::~entry_filter_t() {
    disconnect_handlers();
    changed_slot.disconnect();
}

void entry_filter_t::disconnect_handlers() {
    if (connected_ != nullptr) {
        if (insert_handler_id_ && g_signal_handler_is_connected(connected_, insert_handler_id_))
            g_signal_handler_disconnect(connected_, insert_handler_id_);
        if (delete_handler_id_ && g_signal_handler_is_connected(connected_, delete_handler_id_))
            g_signal_handler_disconnect(connected_, delete_handler_id_);
        g_object_remove_weak_pointer(connected_, reinterpret_cast<gpointer*>(&connected_));
    }
    connected_ = nullptr;
    insert_handler_id_ = 0;
    delete_handler_id_ = 0;
}

void entry_filter_t::attach(GtkWidget* widget, const base::string_t& name) {
    disconnect_handlers();
    widget_t::attach(widget, name);
    if (widget == nullptr || !GTK_IS_EDITABLE(widget))
        return;
    connected_ = G_OBJECT(widget);
    // Cleared by GLib if the entry is finalised first.
    g_object_add_weak_pointer(connected_, reinterpret_cast<gpointer*>(&connected_));
    insert_handler_id_ =
        g_signal_connect(widget, "insert-text", G_CALLBACK(&entry_filter_t::on_insert), this);
    delete_handler_id_ =
        g_signal_connect(widget, "delete-text", G_CALLBACK(&entry_filter_t::on_delete), this);
}

void entry_filter_t::set_validator(const entry_validator_t& validator) {
    if (&validator != &validator_)
        validator_ = validator;
    validator_enabled_ = true;
}

void entry_filter_t::set_transformer(const entry_transformer_t& transformer) {
    if (&transformer != &transformer_)
        transformer_ = transformer;
    transformer_enabled_ = true;
}

void entry_filter_t::on_insert(GtkWidget* editable, const char* text, int length, int* position,
                               void* self) {
    auto* f = static_cast<entry_filter_t*>(self);
    const bool transform = f->transformer_applies();
    const bool validate = f->validator_applies();
    if (!transform && !validate)
        return;  // GTK inserts as typed

    GtkEditable* e = GTK_EDITABLE(editable);
    g_signal_stop_emission_by_name(editable, "insert-text");
    base::string_t inserted =
        base::string_t::from_bytes(text, length < 0 ? uint32_t(strlen(text)) : uint32_t(length));
    if (transform) {
        inserted = f->transformer_(inserted);
        if (!g_utf8_validate(inserted.c_str(), gssize(inserted.length()), nullptr)) {
            filter_log().error(
                "entry transformer returned text that is not UTF-8; nothing "
                "inserted");
            return;
        }
    }
    const char* current = gtk_entry_get_text(GTK_ENTRY(editable));
    const int at = clamp_position(current, *position);
    if (validate) {
        const uint32_t split = byte_offset(current, at);
        base::string_t candidate = base::string_t::from_bytes(current, split);
        candidate.append(inserted);
        candidate.append(current + split);
        if (!f->validator_(candidate))
            return;  // text and cursor unchanged
    }
    int pos = at;
    g_signal_handler_block(editable, f->insert_handler_id_);
    gtk_editable_insert_text(e, inserted.c_str(), gint(inserted.length()), &pos);
    g_signal_handler_unblock(editable, f->insert_handler_id_);
    *position = pos;  // the caller puts the cursor after the inserted text
}

void entry_filter_t::on_delete(GtkWidget* editable, int start, int end, void* self) {
    auto* f = static_cast<entry_filter_t*>(self);
    if (!f->validator_applies())
        return;  // GTK deletes
    g_signal_stop_emission_by_name(editable, "delete-text");
    const char* current = gtk_entry_get_text(GTK_ENTRY(editable));
    const int from = clamp_position(current, start);
    const int to = clamp_position(current, end);
    base::string_t candidate = base::string_t::from_bytes(current, byte_offset(current, from));
    if (end >= 0 && to > from)
        candidate.append(current + byte_offset(current, to));
    if (end >= 0 && to <= from)
        candidate = base::string_t(current);
    if (!f->validator_(candidate))
        return;
    g_signal_handler_block(editable, f->delete_handler_id_);
    gtk_editable_delete_text(GTK_EDITABLE(editable), from, end < 0 ? -1 : to);
    g_signal_handler_unblock(editable, f->delete_handler_id_);
}

}  // namespace ui
