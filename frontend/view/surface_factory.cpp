#include "frontend/view/surface_factory.h"

#include "base/errors/exception.h"
#include "frontend/view/display_surface.h"
#include "frontend/view/gl_surface.h"
#include "frontend/view/view_widget.h"

namespace codec {

const char* render_mode_name(int32_t mode) {
    return mode == render_mode_opengl ? "opengl" : "undef";
}

surface_factory_t::surface_factory_t(base::executor_t* gui)
    : logger_("surface_factory"), gui_(gui) {}

std::unique_ptr<display_surface_t> surface_factory_t::create(int32_t mode, view_widget_t* widget,
                                                             const view_mode_source_t* settings) {
    const uint32_t view_mode = settings ? settings->view_mode() : uint32_t(view_mode_shrink);
    if (mode != render_mode_opengl) {
        logger_.error("No display surface for render mode %d (%s).", mode, render_mode_name(mode));
        return nullptr;
    }
    if (!widget) {
        logger_.error("No display surface without a widget.");
        return nullptr;
    }
    try {
        return std::make_unique<gl_surface_t>(gui_, widget, widget->renderer(), view_mode);
    } catch (const base::exception_t& e) {
        logger_.warning("Could not create the %s surface (%s); render mode is now %s.",
                        render_mode_name(render_mode_opengl), e.what(), render_mode_name(0));
        return nullptr;
    }
}

std::unique_ptr<display_surface_t> surface_factory_t::create_default(
    view_widget_t* widget, const view_mode_source_t* settings) {
    return create(render_mode_opengl, widget, settings);
}

std::unique_ptr<display_surface_t> surface_factory_t::recreate(view_widget_t* widget,
                                                               const view_mode_source_t* settings,
                                                               int32_t requested_mode, bool flag) {
    if (requested_mode != render_mode_opengl)
        logger_.warning("Render mode %d is not available; using %s.", requested_mode,
                        render_mode_name(0));
    logger_.info("Recreating the display surface: asked %s, had %s, flag %d.",
                 render_mode_name(requested_mode), render_mode_name(0), flag ? 1 : 0);
    // OpenGL is the only mode there is: anything else would build nothing.
    return create(render_mode_opengl, widget, settings);
}

}  // namespace codec
