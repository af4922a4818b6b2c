// ui/entry_filter.h: what may be typed into, pasted into or deleted from a
// GtkEntry. The owner supplies a transformer (rewrites inserted text) and a
// validator (admits or refuses the whole text as it would be after the
// change); the filter itself has no rule. GUI thread only.
#pragma once

#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {

using entry_validator_t = base::callback_t<bool(const base::string_t& candidate)>;
using entry_transformer_t = base::callback_t<base::string_t(const base::string_t& inserted)>;

class entry_filter_t : public widget_t {
public:
    // Attaches `entry` (a GtkEntry, or null).
    explicit entry_filter_t(GtkWidget* entry = nullptr);
    // Disconnects its handlers from the entry, which may outlive it.
    ~entry_filter_t() override;

    // Moves the filter to `widget`: the insert and delete handlers leave the
    // old entry and are connected on the new one (before its default
    // handlers). Handlers and enabled flags are kept.
    void attach(GtkWidget* widget, const base::string_t& name) override;

    // Copy the handler in and enable it; an empty handler is enabled but
    // never applied.
    void set_validator(const entry_validator_t& validator);
    void set_transformer(const entry_transformer_t& transformer);
    void enable_validator(bool enabled) { validator_enabled_ = enabled; }
    void enable_transformer(bool enabled) { transformer_enabled_ = enabled; }

    // The owning entry's "changed" connection; the filter only destroys it.
    plain_slot_t changed_slot;

private:
    static void on_insert(GtkWidget* editable, const char* text, int length, int* position,
                          void* self);
    static void on_delete(GtkWidget* editable, int start, int end, void* self);
    void disconnect_handlers();
    bool validator_applies() const { return validator_enabled_ && validator_.is_set(); }
    bool transformer_applies() const { return transformer_enabled_ && transformer_.is_set(); }

    GObject* connected_ = nullptr;  // the entry the two handlers are on
    unsigned long insert_handler_id_ = 0;
    unsigned long delete_handler_id_ = 0;
    entry_validator_t validator_;
    bool validator_enabled_ = false;
    entry_transformer_t transformer_;
    bool transformer_enabled_ = false;
};

}  // namespace ui
