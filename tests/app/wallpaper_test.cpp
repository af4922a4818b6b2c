// The desktop wallpaper: its path by desktop kind through GSettings, and
// the picture loaded from it.
#include "app/frontend/wallpaper.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/config/gsettings.h"
#include "base/errors/exception.h"
#include "base/text/string_view.h"
#include "codec/image.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// The MATE and GNOME schemas compiled into a test folder
// (ahead of any installed copy) and the memory back-end; GIO reads them
// once per process, so the suite shares them. The Cinnamon schema is left
// out (its row is skipped where the system installs it).
constexpr const char* schemas_xml = R"(<schemalist>
  <schema id="org.mate.background" path="/org/mate/desktop/background/">
    <key name="picture-filename" type="s"><default>''</default></key>
  </schema>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
  </schema>
</schemalist>
)";

class wallpaper_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::temp_dir_t();
        test::write_file(dir_->file("wallpaper.gschema.xml"), schemas_xml);
        const std::string command = "glib-compile-schemas " + dir_->path() + " 2>/dev/null";
        ready_ = std::system(command.c_str()) == 0;
        setenv("GSETTINGS_SCHEMA_DIR", dir_->path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ready_)
            GTEST_SKIP() << "glib-compile-schemas is not available";
    }

    static void set(const char* schema, const char* key, const std::string& value) {
        GSettings* settings = nullptr;
        ASSERT_TRUE(base::gsettings_open(&settings, base::string_view_t::from_cstr(schema)));
        EXPECT_TRUE(base::gsettings_set_string(settings, base::string_view_t::from_cstr(key),
                                               base::string_view_t::from_cstr(value.c_str())));
        base::gsettings_sync();
        base::gsettings_close(settings);
    }

    static bool installed(const char* schema) {
        GSettings* settings = nullptr;
        if (!base::gsettings_open(&settings, base::string_view_t::from_cstr(schema)))
            return false;
        base::gsettings_close(settings);
        return true;
    }

    static test::temp_dir_t* dir_;
    static bool ready_;
};

test::temp_dir_t* wallpaper_test::dir_ = nullptr;
bool wallpaper_test::ready_ = false;

TEST_F(wallpaper_test, path_by_desktop_kind) {
    set("org.mate.background", "picture-filename", "file:///m/mate.png");
    struct case_t {
        const char* name;
        const char* desktop;
        const char* session_id;  // GNOME_DESKTOP_SESSION_ID
        std::string gnome_uri;
        std::string expected;
    };
    const case_t cases[] = {
        {"MATE keeps its value", "MATE", nullptr, "", "file:///m/mate.png"},
        {"GNOME loses file://", "GNOME", "this-is-deprecated", "file:///home/u/w.jpg",
         "/home/u/w.jpg"},
        {"GNOME without the session id", "ubuntu:GNOME", nullptr, "file:///w.jpg", "/w.jpg"},
        {"GNOME value without file:// unchanged", "GNOME", "this-is-deprecated", "/plain/w.jpg",
         "/plain/w.jpg"},
        {"other schemes are not decoded", "GNOME", nullptr, "http://x/a%20b.jpg",
         "http://x/a%20b.jpg"},
        {"Unity reads the GNOME key", "Unity", nullptr, "file:///u.png", "/u.png"},
        {"Cinnamon without its schema", "X-Cinnamon", nullptr, "file:///c.png", ""},
        {"KDE", "KDE", nullptr, "file:///k.png", ""},
        {"no desktop", nullptr, nullptr, "file:///k.png", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::env_scope_t desktop("XDG_CURRENT_DESKTOP", c.desktop);
        test::env_scope_t session("GNOME_DESKTOP_SESSION_ID", c.session_id);
        set("org.gnome.desktop.background", "picture-uri", c.gnome_uri);
        if (std::string(c.name).find("Cinnamon") == 0 &&
            installed("org.cinnamon.desktop.background"))
            continue;
        EXPECT_EQ(std::string(desktop_wallpaper_path().c_str()), c.expected);
    }
}

TEST_F(wallpaper_test, image_loads_the_file_or_refuses_without_a_path) {
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    test::env_scope_t session("GNOME_DESKTOP_SESSION_ID", nullptr);
    set("org.gnome.desktop.background", "picture-uri", "");
    EXPECT_THROW(desktop_wallpaper_image(), base::not_implemented_exception_t);

    const std::string png = dir_->file("wall.png");
    base::ref_ptr_t<codec::image_t> picture(new codec::image_t(3, 2));
    picture->save_png(png.c_str());
    set("org.gnome.desktop.background", "picture-uri", "file://" + png);
    base::ref_ptr_t<codec::image_t> loaded = desktop_wallpaper_image();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), 3);
    EXPECT_EQ(loaded->height(), 2);

    test::env_scope_t other("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_THROW(desktop_wallpaper_image(), base::not_implemented_exception_t);
}

}  // namespace
}  // namespace app
