// Every literal key the panels pass to translate is in the English table,
// so no panel shows an empty text in any language.
#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(panel_texts, keys_used_by_the_panels_are_in_the_english_table) {
    std::set<std::string> keys;
    std::istringstream table(read_text(std::string(QX_UI_TABLE_DIR) + "/en.txt"));
    for (std::string line; std::getline(table, line);)
        if (!line.empty())
            keys.insert(line.substr(0, line.find('=')));

    const std::regex call(R"(translate\s*\(\s*[A-Za-z_][A-Za-z_0-9.>\-]*\s*,\s*\"([^\"]+)\")");
    // Keys picked by a condition are string literals of the same family.
    const std::regex literal(R"(\"(qx\.[a-z_]+\.[a-z_.]+)\")");
    DIR* dir = opendir(QX_UI_PANELS_DIR);
    ASSERT_NE(dir, nullptr);
    int checked = 0;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".cpp")
            continue;
        const std::string text = read_text(std::string(QX_UI_PANELS_DIR) + "/" + name);
        for (const std::regex* pattern : {&call, &literal})
            for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end;
                 ++it) {
                const std::string key = (*it)[1];
                // Settings the panels read, not texts.
                static const char* const settings[] = {"qx.features.", "qx.vexnet.", "qx.ui.cfg_",
                                                       "qx.recording."};
                bool setting = false;
                for (const char* prefix : settings)
                    setting = setting || key.rfind(prefix, 0) == 0;
                if (setting)
                    continue;
                ++checked;
                EXPECT_EQ(keys.count(key), 1u) << key << " of " << name;
            }
    }
    closedir(dir);
    EXPECT_GT(checked, 10);
}

}  // namespace
