#include "codec/viewer/view_widget.h"

namespace codec {

gl_context_t::~gl_context_t() = default;
view_renderer_t::~view_renderer_t() = default;
view_widget_t::~view_widget_t() = default;
view_mode_source_t::~view_mode_source_t() = default;

}  // namespace codec
