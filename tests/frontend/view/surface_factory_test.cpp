#include "frontend/view/surface_factory.h"

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "frontend/view/gl_surface.h"
#include "tests/frontend/view/view_fakes.h"
#include "tests/support/trace_capture.h"

namespace codec {
namespace {

struct mode_source_t : view_mode_source_t {
    uint32_t view_mode() const override { return 0; }
};

// A widget whose renderer refuses to make GL work (no context).
struct broken_renderer_t : test::test_renderer_t {
    int64_t run_with_context(const gl_work_t&) override {
        throw base::exception_t(base::string_t("no GL context"));
    }
};

TEST(surface_factory_t, builds_opengl_surfaces_with_the_session_view_mode) {
    test::test_renderer_t renderer;
    test::test_widget_t widget(&renderer);
    mode_source_t settings;
    surface_factory_t factory(nullptr);

    std::unique_ptr<display_surface_t> with = factory.create(1, &widget, &settings);
    ASSERT_NE(dynamic_cast<gl_surface_t*>(with.get()), nullptr);
    EXPECT_EQ(with->view_mode(), 0u);
    EXPECT_EQ(with->render_mode(), 1);
    std::unique_ptr<display_surface_t> without = factory.create_default(&widget, nullptr);
    ASSERT_NE(dynamic_cast<gl_surface_t*>(without.get()), nullptr);
    EXPECT_EQ(without->view_mode(), 2u);
    EXPECT_STREQ(render_mode_name(1), "opengl");
    EXPECT_STREQ(render_mode_name(0), "undef");
    EXPECT_STREQ(render_mode_name(-3), "undef");
}

TEST(surface_factory_t, answers_null_when_nothing_can_be_built) {
    test::trace_capture_t trace;
    broken_renderer_t broken;
    test::test_widget_t widget(&broken);
    surface_factory_t factory(nullptr);
    EXPECT_EQ(factory.create(1, &widget, nullptr), nullptr);
    EXPECT_TRUE(
        trace.contains("Could not create the opengl surface (no GL context); render "
                       "mode is now undef."));
    EXPECT_EQ(factory.create(3, &widget, nullptr), nullptr);
    test::test_widget_t unrealised(nullptr);
    EXPECT_EQ(factory.create(1, &unrealised, nullptr), nullptr);
    EXPECT_EQ(factory.create(1, nullptr, nullptr), nullptr);
}

TEST(surface_factory_t, recreate_logs_the_request_and_builds_opengl) {
    test::trace_capture_t trace;
    test::test_renderer_t renderer;
    test::test_widget_t widget(&renderer);
    surface_factory_t factory(nullptr);
    std::unique_ptr<display_surface_t> surface = factory.recreate(&widget, nullptr, 0, true);
    ASSERT_NE(dynamic_cast<gl_surface_t*>(surface.get()), nullptr);
    EXPECT_TRUE(trace.contains("Render mode 0 is not available; using undef."));
    EXPECT_TRUE(trace.contains("Recreating the display surface: asked undef, had undef, flag 1."));
    EXPECT_FALSE(trace.contains("Render mode 1 is not available"));
    surface = factory.recreate(&widget, nullptr, 1, false);
    EXPECT_NE(surface, nullptr);
    EXPECT_FALSE(trace.contains("Render mode 1 is not available"));
}

}  // namespace
}  // namespace codec
