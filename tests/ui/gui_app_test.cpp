// Language choice, translation, links and client parameters of the GUI
// application object; the shipped tables and the keys the code uses.
#include "ui/gui_app.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/translation.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

// Sets LANG (null unsets it) for one scope.
class lang_scope_t {
public:
    explicit lang_scope_t(const char* lang) {
        if (const char* old = getenv("LANG")) {
            saved_ = old;
            had_ = true;
        }
        if (lang) {
            setenv("LANG", lang, 1);
        } else {
            unsetenv("LANG");
        }
    }
    ~lang_scope_t() {
        if (had_) {
            setenv("LANG", saved_.c_str(), 1);
        } else {
            unsetenv("LANG");
        }
    }

private:
    std::string saved_;
    bool had_ = false;
};

std::string user_value(test::test_config_t& config) {
    base::string_t value;
    if (!config.store().find_layer(app::config_layer_user)->get("qx.ui.lang", value))
        return "<none>";
    return value.c_str();
}

TEST(gui_app_t, chooses_the_language_from_settings_and_environment) {
    struct case_t {
        const char* name;
        const char* lang_env;  // null: unset
        const char* stored;    // null: leave the default (empty)
        const char* automatic;
        const char* language;
        const char* title;  // qx.gallery.title in the chosen table
        bool french;
        const char* user_after;  // qx.ui.lang in user.conf afterwards
        const char* log_needle;  // a line that must be written, or null
    };
    const case_t cases[] = {
        {"auto from LANG", "de_DE.UTF-8", nullptr, "true", "de", "Widget-Galerie", false, "de",
         nullptr},
        {"stored wins without auto", "de_DE.UTF-8", "fr", "false", "fr", "Galerie de widgets", true,
         "fr", nullptr},
        {"empty stored falls back to LANG", "de_DE.UTF-8", "", "false", "de", "Widget-Galerie",
         false, "de", nullptr},
        {"auto overrides stored", "ru_RU.UTF-8", "fr", "true", "ru", "Галерея виджетов", false,
         "ru", nullptr},
        {"normalised pt_BR", "C", "pt_BR", "false", "pt-br", "Galeria de widgets", false, "pt_BR",
         nullptr},
        {"zh_TW maps to zh-cl", "C", "zh_TW", "false", "zh-tw", "Widget gallery", false, "zh_TW",
         nullptr},
        {"fr-ca cut to fr", "C", "fr-ca", "false", "fr", "Galerie de widgets", false, "fr-ca",
         "no table for the language fr-ca; trying fr"},
        {"upper case FR is not french", "C", "FR", "false", "fr", "Galerie de widgets", false, "FR",
         nullptr},
        {"unknown code", "C", "xx", "false", "xx", "Widget gallery", false, "xx",
         "no table for the language xx; using English"},
        {"LANG unset", nullptr, nullptr, "true", "en", "Widget gallery", false, "en", nullptr},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        lang_scope_t lang(c.lang_env);
        test::test_config_t config;
        if (c.stored) {
            ASSERT_TRUE(config.store().set(7, "qx.ui.lang", c.stored));
        }
        ASSERT_TRUE(config.store().set(7, "qx.ui.lang.auto", c.automatic));
        test::trace_capture_t trace;
        gui_app_t app(config.store());
        EXPECT_EQ(std::string(app.language().c_str()), c.language);
        EXPECT_EQ(std::string(translate(app, "qx.gallery.title").c_str()), c.title);
        EXPECT_EQ(is_language_french(app), c.french);
        EXPECT_EQ(user_value(config), c.user_after);
        if (c.log_needle) {
            EXPECT_EQ(trace.count(c.log_needle), 1u) << trace.contents();
        }
        EXPECT_EQ(trace.count("not found"), 0u) << trace.contents();
    }
}

TEST(gui_app_t, refuses_an_automatic_flag_that_is_not_a_flag) {
    test::test_config_t config;
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang.auto", "yes"));
    test::trace_capture_t trace;
    EXPECT_THROW(gui_app_t app(config.store()), base::strconv_exception_t);
    EXPECT_TRUE(trace.contains("qx.ui.lang.auto")) << trace.contents();
}

TEST(gui_app_t, missing_language_key_ends_the_process) {
    EXPECT_EXIT(
        {
            app::config_store_t bare;  // no defaults layer
            gui_app_t app(bare);
        },
        testing::KilledBySignal(SIGABRT), "qx.ui.lang.auto");
}

TEST(gui_app_t, translation_falls_back_to_english_then_to_empty_with_a_warning) {
    test::test_config_t config;
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang.auto", "false"));
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang", "it"));  // a partial table
    gui_app_t app(config.store());
    test::trace_capture_t trace;
    EXPECT_STREQ(translate(app, "qx.gallery.title").c_str(), "Galleria di widget");
    EXPECT_STREQ(translate(app, "qx.gallery.tab").c_str(), "Session");  // English
    EXPECT_EQ(trace.lines(), 0u) << trace.contents();
    for (int call = 1; call <= 2; ++call) {
        EXPECT_STREQ(translate(app, base::string_t("qx.no.such.key")).c_str(), "");
        EXPECT_EQ(trace.count("translation of 'qx.no.such.key' not found"), size_t(call));
    }
}

TEST(gui_app_t, links_substitute_the_language_and_refuse_missing_keys) {
    test::test_config_t config;
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang.auto", "false"));
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang", "pt_BR"));
    gui_app_t app(config.store());
    EXPECT_STREQ(link_lookup(app, "qx.menu.help.href").to_string(base::string_t("/")).c_str(),
                 "https://www.quenlix.com/pt-br/help");
    test::trace_capture_t trace;
    EXPECT_TRUE(link_lookup(app, "qx.no.such.href").empty());
    EXPECT_EQ(trace.count("link 'qx.no.such.href' not found"), 1u);
}

TEST(gui_app_t, scales_and_caches) {
    test::test_config_t config;
    gui_app_t app(config.store());
    EXPECT_EQ(app.scaled_width(37), 37);
    EXPECT_EQ(app.scaled_height(-5), -5);
    EXPECT_FLOAT_EQ(app.scale_x(), 1.0f);

    struct counted_t : base::ref_counted_t {
        int* alive;
        explicit counted_t(int* a) : alive(a) { ++*alive; }
        ~counted_t() override { --*alive; }
    };
    int alive = 0;
    static const int descriptor_a = 0, descriptor_b = 0;
    {
        object_cache_t cache;
        base::ref_ptr_t<counted_t> a(new counted_t(&alive));
        EXPECT_TRUE(cache.add(&descriptor_a, a.get()));
        EXPECT_FALSE(cache.add(&descriptor_a, a.get()));  // one object per descriptor
        EXPECT_FALSE(cache.add(&descriptor_b, nullptr));
        EXPECT_EQ(cache.find(&descriptor_a), a.get());
        EXPECT_EQ(cache.find(&descriptor_b), nullptr);
        a.reset();
        EXPECT_EQ(alive, 1);  // the cache's reference keeps it
    }
    EXPECT_EQ(alive, 0);
}

TEST(gui_app_t, client_parameters_carry_the_stored_language_unchanged) {
    struct case_t {
        const char* stored;
        const char* lang_env;
        const char* expected;
    };
    const case_t cases[] = {
        {"pt_BR", "de_DE.UTF-8", "pt_BR"},
        {"", "de_DE.UTF-8", "de"},
        {"", nullptr, "en"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored);
        lang_scope_t lang(c.lang_env);
        test::test_config_t config;
        ASSERT_TRUE(config.store().set(7, "qx.ui.lang", c.stored));
        client_parameters_t params = make_client_parameters(config.store());
        auto* entry = params.find(base::string_t("client.language"));
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->value.c_str(), c.expected);
        EXPECT_EQ(params.count(), 1u);
    }
}

// --- the shipped tables ----------------------------------------------------

std::string read_text(const std::string& path) { return test::read_file(path); }

std::vector<std::string> table_keys(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        keys.push_back(line.substr(0, line.find('=')));
    }
    return keys;
}

TEST(ui_languages, every_table_parses_and_holds_only_english_keys) {
    const std::string dir = QX_UI_TABLE_DIR;
    const std::vector<std::string> english = table_keys(read_text(dir + "/en.txt"));
    const std::set<std::string> english_set(english.begin(), english.end());
    EXPECT_EQ(english_set.size(), english.size()) << "duplicate key in en.txt";
    ASSERT_EQ(ui_language_count, 29u);
    EXPECT_STREQ(ui_languages[0].code, "en");
    std::set<std::string> codes;
    for (const ui_language_t& l : ui_languages) {
        SCOPED_TRACE(l.code);
        EXPECT_TRUE(codes.insert(l.code).second) << "code listed twice";
        const std::string text = read_text(dir + "/" + l.code + ".txt");
        EXPECT_EQ(text.find('\r'), std::string::npos) << "CR in the table";
        EXPECT_EQ(text.empty() || text.back() == '\n', true) << "last line without LF";
        test::trace_capture_t trace;
        base::translation_table_t table(base::string_t(text.c_str()), base::string_t(),
                                        base::string_t());
        EXPECT_EQ(trace.lines(), 0u) << trace.contents();
        const std::vector<std::string> keys = table_keys(text);
        EXPECT_EQ(table.count(), keys.size()) << "duplicate key";
        for (const std::string& key : keys)
            EXPECT_EQ(english_set.count(key), 1u) << key << " is not in en.txt";
    }
}

TEST(ui_languages, link_table_accepts_every_line_and_no_link_has_a_query) {
    const std::string text = read_text(std::string(QX_UI_TABLE_DIR) + "/links.txt");
    base::link_table_t links(base::string_t(text.c_str()), base::string_t("en"));
    const std::vector<std::string> keys = table_keys(text);
    EXPECT_EQ(links.count(), keys.size()) << "a line was dropped";
    EXPECT_NE(text.find("${LOCALE}"), std::string::npos);
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const base::uri_t uri = links.lookup(base::string_t(key.c_str()));
        EXPECT_EQ(std::string(uri.to_string(base::string_t("/")).c_str()).find('?'),
                  std::string::npos);
    }
}

// Every literal key passed to translate or link_lookup in the GUI sources
// is in the English table resp. the link table.
TEST(ui_languages, keys_used_in_code_are_in_the_tables) {
    const std::string dir = QX_UI_TABLE_DIR;
    const std::vector<std::string> en = table_keys(read_text(dir + "/en.txt"));
    const std::vector<std::string> links = table_keys(read_text(dir + "/links.txt"));
    const std::set<std::string> en_set(en.begin(), en.end()), link_set(links.begin(), links.end());
    const std::regex call(
        R"((translate|link_lookup)\s*\(\s*[A-Za-z_][A-Za-z_0-9.>\-]*\s*,\s*\"([^\"]+)\")");
    std::stringstream dirs(QX_UI_KEY_DIRS);
    std::string folder;
    int files = 0;
    while (std::getline(dirs, folder, ':')) {
        DIR* d = opendir(folder.c_str());
        ASSERT_NE(d, nullptr) << folder;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 4 ||
                (name.substr(name.size() - 4) != ".cpp" && name.substr(name.size() - 2) != ".h"))
                continue;
            ++files;
            const std::string text = read_text(folder + "/" + name);
            for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
                const std::string key = (*it)[2];
                const bool is_link = (*it)[1] == "link_lookup";
                EXPECT_EQ((is_link ? link_set : en_set).count(key), 1u)
                    << "key " << key << " of " << folder << "/" << name << " is missing from "
                    << (is_link ? "links.txt" : "en.txt");
            }
        }
        closedir(d);
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace ui
