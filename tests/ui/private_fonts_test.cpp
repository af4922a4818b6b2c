// Golden pictures hold only while every test process, and every process a
// test starts, draws with the bootstrap fonts alone, whatever else the
// machine has installed.
#include "tests/support/private_fonts.h"

#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "tests/support/child_process.h"

namespace test {
namespace {

std::set<std::string> offered_files() {
    std::set<std::string> files;
    for (const char* file : private_font_files)
        files.insert(std::string(private_font_folder) + "/" + file);
    return files;
}

const std::set<std::string> offered_families = {
    "DejaVu Sans",           "DejaVu Sans Mono",       "DejaVu Serif",        "DejaVu Sans Light",
    "DejaVu Sans Condensed", "DejaVu Serif Condensed", "DejaVu Math TeX Gyre"};

// Generic names and the metric-compatible names other machines map to
// their own fonts, with the file each must come to here.
struct resolve_case_t {
    const char* asked;
    const char* file;
    const char* family;  // what Pango reports for it
};

const resolve_case_t resolve_cases[] = {
    {"monospace", "DejaVuSansMono.ttf", "DejaVu Sans Mono"},
    {"mono", "DejaVuSansMono.ttf", "DejaVu Sans Mono"},
    {"sans", "DejaVuSans.ttf", "DejaVu Sans"},
    {"sans-serif", "DejaVuSans.ttf", "DejaVu Sans"},
    {"serif", "DejaVuSerif.ttf", "DejaVu Serif"},
    {"system-ui", "DejaVuSans.ttf", "DejaVu Sans"},
    {"Courier New", "DejaVuSansMono.ttf", "DejaVu Sans Mono"},
    {"Arial", "DejaVuSans.ttf", "DejaVu Sans"},
    {"Times New Roman", "DejaVuSerif.ttf", "DejaVu Serif"},
};

TEST(private_fonts_t, this_process_is_offered_the_bootstrap_fonts_alone) {
    const char* config = getenv("FONTCONFIG_FILE");
    ASSERT_NE(config, nullptr) << "the test main sets no private fontconfig";
    ASSERT_TRUE(FcInit());
    FcPattern* any = FcPatternCreate();
    FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, any, fields);
    ASSERT_NE(fonts, nullptr);
    std::set<std::string> files;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            files.insert(reinterpret_cast<const char*>(file));
        FcChar8* family = nullptr;
        for (int k = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, k, &family) == FcResultMatch;
             ++k)
            EXPECT_EQ(offered_families.count(reinterpret_cast<const char*>(family)), 1u)
                << "family " << family << " offered by " << (file ? (const char*)file : "?");
    }
    FcFontSetDestroy(fonts);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(any);
    EXPECT_EQ(files, offered_files()) << "with " << config;
}

TEST(private_fonts_t, generic_and_common_names_resolve_to_the_bootstrap_fonts) {
    for (const resolve_case_t& c : resolve_cases) {
        SCOPED_TRACE(c.asked);
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(c.asked));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        ASSERT_NE(match, nullptr);
        FcChar8* file = nullptr;
        ASSERT_EQ(FcPatternGetString(match, FC_FILE, 0, &file), FcResultMatch);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file)),
                  std::string(private_font_folder) + "/" + c.file);
        FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }

    // Pango, as GTK asks it: a description resolved to a loaded font.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    for (const resolve_case_t& c : resolve_cases) {
        SCOPED_TRACE(c.asked);
        // Not parsed from a string: "Roman" would be taken for a style.
        PangoFontDescription* asked = pango_font_description_new();
        pango_font_description_set_family(asked, c.asked);
        pango_font_description_set_size(asked, 10 * PANGO_SCALE);
        PangoFont* font = pango_font_map_load_font(map, context, asked);
        ASSERT_NE(font, nullptr);
        PangoFontDescription* got = pango_font_describe(font);
        EXPECT_STREQ(pango_font_description_get_family(got), c.family);
        pango_font_description_free(got);
        g_object_unref(font);
        pango_font_description_free(asked);
    }
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    for (int i = 0; i < count; ++i) {
        const std::string name = pango_font_family_get_name(families[i]);
        // Pango adds the generic names itself; they resolve as above.
        if (name == "Monospace" || name == "Sans" || name == "Serif" || name == "System-ui")
            continue;
        EXPECT_EQ(offered_families.count(name), 1u) << "Pango offers " << name;
    }
    g_free(families);
    g_object_unref(context);
}

// fc-list's files, one a line.
std::set<std::string> listed_files(const std::string& output) {
    std::set<std::string> files;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            files.insert(line);
    return files;
}

TEST(private_fonts_t, children_see_the_same_fonts_with_inherited_or_replaced_environments) {
    const std::string fc_list = "/usr/bin/fc-list";
    if (access(fc_list.c_str(), X_OK) != 0)
        GTEST_SKIP() << fc_list << " missing (fontconfig, a dependency of Pango)";
    std::vector<std::string> as_user;
    // GUI roles refuse root: the folder must serve uid 65534 too.
    if (geteuid() == 0)
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const bool replace : {false, true}) {
        for (const bool drop : {false, true}) {
            if (drop && as_user.empty())
                continue;
            SCOPED_TRACE(std::string(replace ? "replaced" : "inherited") + " environment" +
                         (drop ? ", uid 65534" : ""));
            std::vector<std::string> argv = drop ? as_user : std::vector<std::string>{};
            argv.insert(argv.end(), {fc_list, "--format=%{file}\\n"});
            child_options_t options;
            options.capture_output = true;
            options.replace_env = replace;
            if (replace)
                options.env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
            child_process_t child(argv, options);
            ASSERT_TRUE(child.started());
            const std::string output = child.read_all();
            EXPECT_EQ(child.wait_exit(), 0);
            EXPECT_EQ(listed_files(output), offered_files());
        }
    }
}

}  // namespace
}  // namespace test
