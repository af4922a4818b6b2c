// The privacy wallpaper on compiled test schemas with GSettings' key-file
// back-end; what was written is read back by a second process (gsettings).
#include "desktop/wallpaper_remover.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace desktop {
namespace {

// A store of one layer whose writes tell the watchers.
class map_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        auto found = values_.find(key.c_str());
        if (found == values_.end())
            return false;
        value = found->second.c_str();
        return true;
    }
    bool set_text(int32_t, const base::string_t& key, const base::string_t& text) override {
        values_[key.c_str()] = text.c_str();
        for (base::config_watcher_t* w : watchers_)
            w->on_key_changed(key, 7);
        return true;
    }
    bool watch_keys(const base::string_t&, base::config_watcher_t* watcher) override {
        watchers_.push_back(watcher);
        return true;
    }
    void unwatch_keys(base::config_watcher_t* watcher) override { std::erase(watchers_, watcher); }
    void set(const std::string& key, const std::string& value) {
        (void)set_text(7, key.c_str(), value.c_str());
    }

private:
    std::map<std::string, std::string> values_;
    std::vector<base::config_watcher_t*> watchers_;
};

const char* const gnome = "org.gnome.desktop.background";
const char* const mate = "org.mate.background";

std::string schema_xml(const char* id, const char* path, const char* picture_key, bool dark) {
    auto key = [](const char* name, const char* value) {
        return std::string("<key name='") + name + "' type='s'><default>'" + value +
               "'</default></key>";
    };
    return std::string("<schema id='") + id + "' path='" + path + "'>" +
           key("color-shading-type", "vertical") + key(picture_key, "file:///old.png") +
           (dark ? key("picture-uri-dark", "file:///old-dark.png") : "") +
           key("picture-options", "zoom") + key("primary-color", "#023c88") +
           key("secondary-color", "#5789ca") + "</schema>";
}

// GSettings reads its environment once per process: every test of this
// file shares one schema folder and one key file.
class wallpaper_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test::temp_dir_t* dir = new test::temp_dir_t;  // lives until exit
        const std::string schemas = dir->file("schemas");
        mkdir(schemas.c_str(), 0700);
        test::write_file(
            schemas + "/test.gschema.xml",
            "<schemalist>" +
                schema_xml(gnome, "/org/gnome/desktop/background/", "picture-uri", true) +
                schema_xml(mate, "/org/mate/desktop/background/", "picture-filename", false) +
                "</schemalist>");
        int exit = 0;
        test::run({"/usr/bin/glib-compile-schemas", schemas}, &exit);
        ASSERT_EQ(exit, 0);
        setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", dir->file("config").c_str(), 1);
        data_ = dir->path();
    }

    void SetUp() override {
        for (const char* schema : {gnome, mate}) {
            GSettings* settings = g_settings_new(schema);
            GSettingsSchema* s = nullptr;
            g_object_get(settings, "settings-schema", &s, nullptr);
            gchar** keys = g_settings_schema_list_keys(s);
            for (gchar** k = keys; *k; ++k)
                g_settings_reset(settings, *k);
            g_strfreev(keys);
            g_settings_schema_unref(s);
            g_object_unref(settings);
        }
        g_settings_sync();
        unlink(saved_file().c_str());
    }

    // What another process reads.
    static std::string value(const char* schema, const char* key) {
        int exit = 0;
        std::string out = test::run({"/usr/bin/gsettings", "get", schema, key}, &exit);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static std::string saved_file() { return data_ + "/wallpaper.saved"; }

    map_store_t store;
    bool privacy = true;
    static std::string data_;
};

std::string wallpaper_test::data_;

TEST_F(wallpaper_test, a_plain_colour_replaces_every_picture_key) {
    struct case_t {
        const char* colour;  // null: the default
        const char* written;
    };
    const case_t cases[] = {
        {nullptr, "'#000000'"}, {"#12ab34CC", "'#12AB34'"}, {"#12AB34", "'#12AB34'"}};
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.colour ? c.colour : "default");
        map_store_t settings;
        settings.set("qx.privacy.wallpaper.mode", "1");
        if (c.colour)
            settings.set("qx.privacy.wallpaper.color", c.colour);
        wallpaper_remover_t remover(settings, nullptr, saved_file(), [] { return true; });
        ASSERT_TRUE(remover.is_wanted());
        remover.remove();
        EXPECT_EQ(value(gnome, "color-shading-type"), "'solid'");
        EXPECT_EQ(value(gnome, "picture-uri"), "''");
        EXPECT_EQ(value(gnome, "picture-uri-dark"), "''");
        EXPECT_EQ(value(gnome, "primary-color"), c.written);
        EXPECT_EQ(value(gnome, "secondary-color"), c.written);
        remover.restore();
        EXPECT_EQ(value(gnome, "picture-uri"), "'file:///old.png'");
        EXPECT_EQ(value(gnome, "picture-uri-dark"), "'file:///old-dark.png'");
        EXPECT_EQ(value(gnome, "primary-color"), "'#023c88'");
    }
}

// A remove and a restore each reach the desktop as one change of its
// background: it never draws half of one (a picture gone, the colour not
// there yet).
TEST_F(wallpaper_test, a_remove_and_a_restore_each_reach_the_desktop_as_one_change) {
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    store.set("qx.privacy.wallpaper.mode", "1");
    GSettings* watcher = g_settings_new(gnome);
    std::vector<int> changes;
    g_signal_connect(watcher, "change-event",
                     G_CALLBACK(+[](GSettings*, gpointer, gint keys, gpointer out) {
                         static_cast<std::vector<int>*>(out)->push_back(keys);
                         return FALSE;
                     }),
                     &changes);
    auto settle = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    };
    {
        wallpaper_remover_t remover(store, nullptr, saved_file(), [] { return true; });
        remover.remove();
        settle();
        EXPECT_EQ(changes, (std::vector<int>{5}));
        remover.restore();
        settle();
        EXPECT_EQ(changes, (std::vector<int>{5, 6}));
    }
    g_object_unref(watcher);
    EXPECT_EQ(value(gnome, "picture-uri"), "'file:///old.png'");
}

TEST_F(wallpaper_test, a_colour_that_does_not_convert_leaves_everything_as_it_was) {
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    for (const char* bad : {"12AB34", "#12AB3", "", "#12AB3G"}) {
        SCOPED_TRACE(bad);
        map_store_t settings;
        settings.set("qx.privacy.wallpaper.mode", "1");
        settings.set("qx.privacy.wallpaper.color", bad);
        test::trace_capture_t trace;
        wallpaper_remover_t remover(settings, nullptr, saved_file(), [] { return true; });
        remover.remove();
        EXPECT_TRUE(trace.contains("qx.privacy.wallpaper.color \"" + std::string(bad) + "\""));
        EXPECT_FALSE(remover.replaced());
        EXPECT_EQ(value(gnome, "color-shading-type"), "'vertical'");
        EXPECT_EQ(value(gnome, "primary-color"), "'#023c88'");
        EXPECT_EQ(access(saved_file().c_str(), F_OK), -1);
    }
}

TEST_F(wallpaper_test, a_picture_goes_in_as_a_uri_or_a_path_by_desktop) {
    {
        test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
        store.set("qx.privacy.wallpaper.mode", "2");
        store.set("qx.privacy.wallpaper.path", "/home/u/p.png");
        wallpaper_remover_t remover(store, nullptr, saved_file(), [] { return true; });
        remover.remove();
        EXPECT_EQ(value(gnome, "picture-uri"), "'file:///home/u/p.png'");
        EXPECT_EQ(value(gnome, "picture-uri-dark"), "'file:///home/u/p.png'");
        EXPECT_EQ(value(gnome, "color-shading-type"), "'vertical'");
    }
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "MATE");
    unlink(saved_file().c_str());
    wallpaper_remover_t remover(store, nullptr, "", [] { return true; });
    remover.remove();
    EXPECT_EQ(value(mate, "picture-filename"), "'/home/u/p.png'");
}

TEST_F(wallpaper_test, mode_changes_during_privacy_reapply_and_zero_restores_the_users_own) {
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    store.set("qx.privacy.wallpaper.mode", "1");
    store.set("qx.privacy.wallpaper.path", "/home/u/p.png");
    wallpaper_remover_t remover(store, nullptr, saved_file(), [this] { return privacy; });
    remover.remove();
    struct stat st {};
    ASSERT_EQ(stat(saved_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    store.set("qx.privacy.wallpaper.mode", "2");
    EXPECT_EQ(value(gnome, "picture-uri"), "'file:///home/u/p.png'");
    store.set("qx.privacy.wallpaper.mode", "0");
    EXPECT_EQ(value(gnome, "picture-uri"), "'file:///old.png'");
    EXPECT_EQ(value(gnome, "color-shading-type"), "'vertical'");
    EXPECT_EQ(access(saved_file().c_str(), F_OK), -1);

    // The user picks a new picture; a second restore must keep it.
    GSettings* settings = g_settings_new(gnome);
    g_settings_set_string(settings, "picture-uri", "file:///chosen.png");
    g_settings_sync();
    g_object_unref(settings);
    remover.restore();
    EXPECT_EQ(value(gnome, "picture-uri"), "'file:///chosen.png'");

    // Without privacy a change does nothing.
    privacy = false;
    store.set("qx.privacy.wallpaper.mode", "1");
    EXPECT_EQ(value(gnome, "color-shading-type"), "'vertical'");
}

TEST_F(wallpaper_test, a_run_that_ended_replaced_is_restored_by_the_next) {
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    store.set("qx.privacy.wallpaper.mode", "1");
    {
        // Ends without its restore, as a killed backend does: only the
        // file remembers the user's values.
        wallpaper_remover_t remover(store, nullptr, saved_file(), [] { return true; });
        remover.remove();
        EXPECT_EQ(value(gnome, "primary-color"), "'#000000'");
    }
    ASSERT_EQ(access(saved_file().c_str(), F_OK), 0);
    wallpaper_remover_t next(store, nullptr, saved_file(), [] { return true; });
    EXPECT_EQ(value(gnome, "primary-color"), "'#023c88'");
    EXPECT_EQ(value(gnome, "picture-uri"), "'file:///old.png'");
    EXPECT_EQ(access(saved_file().c_str(), F_OK), -1);
}

TEST_F(wallpaper_test, other_desktops_and_missing_schemas_are_left_alone) {
    store.set("qx.privacy.wallpaper.mode", "1");
    for (const char* other : {"KDE", "XFCE", "Pantheon", "X-Cinnamon"}) {
        SCOPED_TRACE(other);
        test::env_scope_t desktop("XDG_CURRENT_DESKTOP", other);
        wallpaper_remover_t remover(store, nullptr, saved_file(), [] { return true; });
        remover.remove();
        remover.restore();
        EXPECT_FALSE(remover.replaced());
        EXPECT_EQ(access(saved_file().c_str(), F_OK), -1);
    }
    EXPECT_EQ(value(gnome, "color-shading-type"), "'vertical'");
}

TEST(saved_wallpaper, formats_and_parses_back_and_refuses_damaged_files) {
    const wallpaper_values_t values{{"picture-uri", "file:///a\\b\nc.png"}, {"primary-color", ""}};
    std::string schema;
    wallpaper_values_t back;
    ASSERT_TRUE(parse_saved_wallpaper(format_saved_wallpaper(gnome, values), schema, back));
    EXPECT_EQ(schema, gnome);
    EXPECT_EQ(back, values);
    for (const char* damaged : {"", "picture-uri=x\n", "schema=\n", "schema=a\nkey",
                                "schema=a\nk=\\q\n", "schema=a\nnoequals\n", "schema=a\n=v\n"}) {
        EXPECT_FALSE(parse_saved_wallpaper(damaged, schema, back)) << damaged;
    }
}

}  // namespace
}  // namespace desktop
