// The settings panel and window: which pages a built panel holds, what a
// page request selects (and the set-password request), dialogs in the
// frame's place, and the standalone window's page request and close.
#include "ui/settings/settings_panel.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/security_page.h"
#include "ui/settings/settings_window.h"

namespace settings {
namespace {

class settings_panel_test_t : public settings_test_t {};

std::vector<uint32_t> page_ids(ui::settings_frame_t& frame) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < frame.page_count(); ++i)
        ids.push_back(frame.entry_at(i).holder->id());
    return ids;
}

TEST_F(settings_panel_test_t, switched_off_settings_leave_only_about) {
    preset("user.conf", "qx.ui.cfg_enable_audio=false\n");
    preset("system.conf", "qx.ui.cfg_enabled=false\n");
    open_store();
    settings_panel_t panel(*app_, nullptr, nullptr, nullptr);
    panel.build_pages(false);
    EXPECT_EQ(page_ids(panel.frame()), std::vector<uint32_t>{page_about});
    EXPECT_EQ(panel.current_page_id(), uint32_t(page_about));
    // A change while the panel lives does not rebuild it.
    set(6, "qx.ui.cfg_enabled", "true");
    EXPECT_EQ(panel.frame().page_count(), 1u);
}

TEST_F(settings_panel_test_t, requests_select_the_page_that_holds_them) {
    struct case_t {
        const char* name;
        bool read_only;
        uint32_t request;
        uint32_t selected;
        bool dialog;
        std::vector<uint32_t> unlocks;
    };
    const case_t cases[] = {
        {"set-password, editable", false, 3, page_security, true, {}},
        {"set-password, read-only", true, 3, page_security, false, {3}},
        {"security by its command-line id", false, 2, page_security, false, {}},
        {"general", false, 20, page_interface, false, {}},
        {"unknown id keeps the page", false, 99, page_capture, false, {}},
    };
    open_store();
    for (const case_t& c : cases) {
        recording_host_t host;
        host.read_only_value = c.read_only;
        settings_panel_t panel(*app_, &host, nullptr, nullptr);
        panel.build_pages(false);
        ASSERT_TRUE(panel.select_page(page_capture)) << c.name;
        panel.request_password_dialog(true);
        panel.select_page(c.request);
        EXPECT_EQ(panel.current_page_id(), c.selected) << c.name;
        EXPECT_EQ(panel.dialog() != nullptr, c.dialog) << c.name;
        EXPECT_EQ(host.unlocks, c.unlocks) << c.name;
    }
}

TEST_F(settings_panel_test_t, a_dialog_takes_the_frames_place_and_gives_it_back) {
    open_store();
    settings_panel_t panel(*app_, nullptr, nullptr, nullptr);
    GtkWidget* window = test::show_in_window(ui::widget_gtk(panel.build_pages(false)), 1000, 700);
    panel.select_page(page_security);
    ui::box_t dialog(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    panel.show_dialog(dialog);
    EXPECT_FALSE(gtk_widget_get_visible(ui::widget_gtk(panel.frame())));
    EXPECT_TRUE(gtk_widget_is_ancestor(ui::widget_gtk(dialog), ui::widget_gtk(panel.outer())));
    panel.close_dialog();
    EXPECT_TRUE(gtk_widget_get_visible(ui::widget_gtk(panel.frame())));
    EXPECT_EQ(gtk_widget_get_parent(ui::widget_gtk(dialog)), nullptr);
    EXPECT_EQ(panel.current_page_id(), uint32_t(page_security));
    gtk_widget_destroy(window);
}

TEST_F(settings_panel_test_t, machine_window_opens_at_the_request_and_reports_its_close) {
    open_store();
    settings_window_t window(*app_, true, nullptr, nullptr);
    int closed = 0;
    window.on_closed([&] { ++closed; });
    window.show(page_set_password);
    EXPECT_EQ(page_ids(window.panel().frame()),
              (std::vector<uint32_t>{page_security, page_connection, page_recording, page_wol}));
    EXPECT_EQ(window.panel().current_page_id(), uint32_t(page_security));
    ASSERT_NE(window.panel().dialog(), nullptr);
    test::pump(100);
    expect_golden(window.window(), "settings_machine_set_password");
    window.close();
    EXPECT_EQ(closed, 1);
}

TEST_F(settings_panel_test_t, machine_window_without_the_page_keeps_the_first) {
    open_store();
    settings_window_t window(*app_, true, nullptr, nullptr);
    window.show(page_audio);
    EXPECT_EQ(window.panel().current_page_id(), uint32_t(page_security));
    test::pump(100);
    expect_golden(window.window(), "settings_machine_security");
}

// The window's icon: a custom client's picture when it decodes, else the
// built-in one.
TEST_F(settings_panel_test_t, window_icon_is_the_custom_picture_or_the_built_in_one) {
    open_store();
    GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 7, 5);
    gdk_pixbuf_fill(small, 0x3060c0ff);
    gchar* png = nullptr;
    gsize png_size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(small, &png, &png_size, "png", nullptr, nullptr));
    g_object_unref(small);
    const uint8_t garbage[] = {1, 2, 3, 4, 5};
    struct case_t {
        const char* name;
        const uint8_t* data;
        uint32_t size;
        bool custom;
    };
    const case_t cases[] = {
        {"none", nullptr, 0, false},
        {"a PNG", reinterpret_cast<const uint8_t*>(png), uint32_t(png_size), true},
        {"bytes that do not decode", garbage, sizeof garbage, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        settings_window_t window(*app_, true, nullptr, nullptr);
        window.set_custom_icon(c.data, c.size);
        window.show(page_security);
        GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window.window()));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(icon) == 7 && gdk_pixbuf_get_height(icon) == 5, c.custom);
        window.close();
    }
    g_free(png);
}

// A page taken down after its holder (the holder's widget already gone)
// touches nothing of the holder's: no GLib warning, nothing read after its
// free (ASan).
TEST_F(settings_panel_test_t, every_page_may_outlive_its_holder) {
    open_store();
    page_context_t context;
    context.app = app_.get();
    for (uint32_t id :
         {page_interface, page_security, page_privacy, page_display, page_audio, page_vpn,
          page_connection, page_file_transfer, page_capture, page_recording, page_about}) {
        SCOPED_TRACE(id);
        base::ref_ptr_t<ui::settings_page_t> page = default_page(id, context);
        ASSERT_TRUE(page);
        base::ref_ptr_t<ui::settings_page_holder_t> holder(
            new ui::settings_page_holder_t(base::string_t("page"), uint8_t(id), nullptr, nullptr));
        page->build(*holder);
        GtkWidget* window = test::show_in_window(ui::widget_gtk(*holder));
        gtk_container_remove(GTK_CONTAINER(window), ui::widget_gtk(*holder));
        gtk_widget_destroy(window);
        holder.reset();
        test::pump();
        page.reset();
        test::pump();
    }
}

}  // namespace
}  // namespace settings
