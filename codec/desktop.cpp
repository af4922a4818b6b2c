#include "codec/desktop.h"

#include "base/log/log.h"

namespace codec {

i_desktop_t::~i_desktop_t() = default;

int32_t i_desktop_t::wait_changed_for(uint32_t timeout_ms) {
    base::logger_t("desktop").explode("timed wait for changes (%u ms) is not provided", timeout_ms);
}

uint32_t i_desktop_t::pending_flags() const { return 0; }
void i_desktop_t::on_encoder_started() {}
void i_desktop_t::prepare_virtual_frame() {}
void i_desktop_t::acknowledge_scroll() {}
bool i_desktop_t::is_scrolling() const { return false; }
void i_desktop_t::on_encoder_stopped() {}

}  // namespace codec
