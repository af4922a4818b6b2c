// ui/settings/two_factor_setup_dialog.h: enrolment of an authenticator app:
// a fresh 15-byte key shown as a QR code of its otpauth URI and as its
// 24-character base32 text; the Enable button comes on only for a code
// that the key gives at the operator's time (the previous, current or
// next 30-second step). The key lives only here until the owner stores
// it, and is wiped when the dialog goes. GUI thread, except
// on_server_time.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/server_time_source.h"
#include "ui/settings/two_factor_check.h"
#include "ui/widget.h"

namespace ui {
class gui_app_t;
}

namespace settings {

// Implemented by the security page.
class two_factor_dialog_owner_t {
public:
    virtual ~two_factor_dialog_owner_t();
    // Enable: (key, true); cancel: (empty, false). The owner closes.
    virtual void finished(const base::shared_buffer_t& key, bool apply) = 0;
    virtual void close() = 0;
};

class two_factor_setup_dialog_t : public ui::box_t, public ui::server_time_listener_t {
public:
    // `owner` may be null (the buttons then do nothing); `time` null takes
    // the local clock. Both borrowed, outliving the dialog. Throws
    // base::strconv_exception_t for an ID that is not a number.
    two_factor_setup_dialog_t(ui::gui_app_t& app, two_factor_dialog_owner_t* owner,
                              ui::server_time_source_t* time);
    ~two_factor_setup_dialog_t() override;

    // Any thread; 0: no server time (the local clock is taken).
    void on_server_time(uint64_t time_ms) override;

    const base::string_t& secret_text() const { return secret_; }
    const base::string_t& uri() const { return uri_; }
    const base::string_t& label() const { return label_; }
    const base::shared_buffer_t& key() const { return key_; }
    GtkWidget* code_entry() const { return code_; }
    GtkWidget* enable_button() const { return enable_; }
    GtkWidget* cancel_button() const { return cancel_; }
    GtkWidget* qr_image() const { return qr_; }

private:
    static void on_changed(GtkEditable*, gpointer self);
    static void on_activate(GtkEntry*, gpointer self);
    static void on_click(GtkButton* button, gpointer self);
    void answer(uint64_t time_ms);

    ui::gui_app_t& app_;
    two_factor_dialog_owner_t* owner_;
    ui::server_time_source_t* time_;
    base::shared_buffer_t key_;
    two_factor_check_t check_{key_};
    ui::ui_dispatcher_t dispatcher_;
    base::string_t secret_;
    base::string_t label_;
    base::string_t uri_;
    GtkWidget* code_ = nullptr;
    GtkWidget* enable_ = nullptr;
    GtkWidget* cancel_ = nullptr;
    GtkWidget* qr_ = nullptr;
};

// The greymap ("P5", maximum 255) as an RGB picture; null when malformed.
GdkPixbuf* pixbuf_from_pgm(const base::shared_buffer_t& pgm);

}  // namespace settings
