// frontend/view/surface_factory.h: builds the display surfaces of the
// viewer's widgets. OpenGL (render mode 1) is the only render mode.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"

namespace base {
class executor_t;
}

namespace codec {

class display_surface_t;
class view_mode_source_t;
class view_widget_t;

enum render_mode_t : int32_t { render_mode_opengl = 1 };

// "opengl" for 1, "undef" for every other mode.
const char* render_mode_name(int32_t mode);

class surface_factory_t {
public:
    // `gui` (may be null) is handed to every surface built; borrowed.
    explicit surface_factory_t(base::executor_t* gui);

    // A new surface owned by the caller, or null: for a mode other than 1,
    // without a widget, and when the OpenGL surface could not be built (a
    // warning line). Callers must test the result. The view mode is the
    // session's when `settings` is given, else shrink to fit.
    std::unique_ptr<display_surface_t> create(int32_t mode, view_widget_t* widget,
                                              const view_mode_source_t* settings);
    std::unique_ptr<display_surface_t> create_default(view_widget_t* widget,
                                                      const view_mode_source_t* settings);
    // After the previous surface was dropped: logs the request and builds
    // an OpenGL surface whatever mode was asked for (null as for create).
    std::unique_ptr<display_surface_t> recreate(view_widget_t* widget,
                                                const view_mode_source_t* settings,
                                                int32_t requested_mode, bool flag);

private:
    base::logger_t logger_;
    base::executor_t* gui_;
};

}  // namespace codec
