// tests/support/private_fonts.h: a fontconfig configuration of the test
// run's own, offering only the fonts scripts/bootstrap.sh installs, so a
// golden picture comes out the same whatever fonts the machine has (a
// "monospace" that became another family moved every glyph).
//
// Every test binary's main makes one before any thread or toolkit starts
// and points FONTCONFIG_FILE at it; children inherit it, and child_process_t
// carries it into the environments it replaces. Header-only: test_main.cpp
// writes no more than a text file and links no fontconfig.
#pragma once

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <string>

#include "tests/support/process_tree_folder.h"

namespace test {

// The folder of the font packages bootstrap.sh installs, fonts-dejavu-core
// and fonts-dejavu-extra (the panels' light text weight), and their files:
// nothing else is offered, not even another file in the same folder.
inline constexpr const char* private_font_folder = "/usr/share/fonts/truetype/dejavu";
// clang-format off
inline constexpr std::array<const char*, 22> private_font_files = {
    // fonts-dejavu-core
    "DejaVuSans.ttf", "DejaVuSans-Bold.ttf",
    "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
    "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
    // fonts-dejavu-extra
    "DejaVuMathTeXGyre.ttf",
    "DejaVuSans-BoldOblique.ttf", "DejaVuSans-ExtraLight.ttf", "DejaVuSans-Oblique.ttf",
    "DejaVuSansCondensed.ttf", "DejaVuSansCondensed-Bold.ttf",
    "DejaVuSansCondensed-BoldOblique.ttf", "DejaVuSansCondensed-Oblique.ttf",
    "DejaVuSansMono-BoldOblique.ttf", "DejaVuSansMono-Oblique.ttf",
    "DejaVuSerif-BoldItalic.ttf", "DejaVuSerif-Italic.ttf",
    "DejaVuSerifCondensed.ttf", "DejaVuSerifCondensed-Bold.ttf",
    "DejaVuSerifCondensed-BoldItalic.ttf", "DejaVuSerifCondensed-Italic.ttf",
};
// clang-format on

// The rule files of Debian's default configuration (hinting, antialiasing,
// the generic families' preferences), named one by one from the packages'
// own folders: /etc/fonts/conf.d also links whatever other font packages
// and the machine's owner added. The user's and the machine's local files
// (50-user, 51-local) are left out.
inline constexpr std::array<const char*, 31> private_font_rules = {
    "/usr/share/fontconfig/conf.avail/10-hinting-slight.conf",
    "/usr/share/fontconfig/conf.avail/10-scale-bitmap-fonts.conf",
    "/usr/share/fontconfig/conf.avail/10-yes-antialias.conf",
    "/usr/share/fontconfig/conf.avail/11-lcdfilter-default.conf",
    "/etc/fonts/conf.avail/20-unhint-small-dejavu-lgc-sans-mono.conf",
    "/etc/fonts/conf.avail/20-unhint-small-dejavu-lgc-sans.conf",
    "/etc/fonts/conf.avail/20-unhint-small-dejavu-lgc-serif.conf",
    "/etc/fonts/conf.avail/20-unhint-small-dejavu-sans-mono.conf",
    "/etc/fonts/conf.avail/20-unhint-small-dejavu-sans.conf",
    "/etc/fonts/conf.avail/20-unhint-small-dejavu-serif.conf",
    "/usr/share/fontconfig/conf.avail/20-unhint-small-vera.conf",
    "/usr/share/fontconfig/conf.avail/30-metric-aliases.conf",
    "/usr/share/fontconfig/conf.avail/40-nonlatin.conf",
    "/usr/share/fontconfig/conf.avail/45-generic.conf",
    "/usr/share/fontconfig/conf.avail/45-latin.conf",
    "/usr/share/fontconfig/conf.avail/48-spacing.conf",
    "/usr/share/fontconfig/conf.avail/49-sansserif.conf",
    "/etc/fonts/conf.avail/57-dejavu-sans-mono.conf",
    "/etc/fonts/conf.avail/57-dejavu-sans.conf",
    "/etc/fonts/conf.avail/57-dejavu-serif.conf",
    "/etc/fonts/conf.avail/58-dejavu-lgc-sans-mono.conf",
    "/etc/fonts/conf.avail/58-dejavu-lgc-sans.conf",
    "/etc/fonts/conf.avail/58-dejavu-lgc-serif.conf",
    "/usr/share/fontconfig/conf.avail/60-generic.conf",
    "/usr/share/fontconfig/conf.avail/60-latin.conf",
    "/usr/share/fontconfig/conf.avail/65-fonts-persian.conf",
    "/usr/share/fontconfig/conf.avail/65-nonlatin.conf",
    "/usr/share/fontconfig/conf.avail/69-unifont.conf",
    "/usr/share/fontconfig/conf.avail/70-no-bitmaps.conf",
    "/usr/share/fontconfig/conf.avail/80-delicious.conf",
    "/usr/share/fontconfig/conf.avail/90-synthetic.conf",
};

// The spellings Debian's fonts.conf itself turns into the generic names,
// before any rule file.
inline constexpr std::array<std::array<const char*, 2>, 4> private_font_spellings = {{
    {"mono", "monospace"},
    {"sans serif", "sans-serif"},
    {"sans", "sans-serif"},
    {"system ui", "system-ui"},
}};

// The configuration's text; its cache goes to `cache_folder`.
inline std::string private_font_config(const std::string& cache_folder) {
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n";
    text += "  <dir>" + std::string(private_font_folder) + "</dir>\n";
    text += "  <cachedir>" + cache_folder + "</cachedir>\n";
    // Everything refused but the listed files: an accepted file is offered
    // even where a refusal matches it too.
    text += "  <selectfont>\n    <rejectfont><glob>*</glob></rejectfont>\n    <acceptfont>\n";
    for (const char* file : private_font_files)
        text += "      <glob>" + std::string(private_font_folder) + "/" + file + "</glob>\n";
    text += "    </acceptfont>\n  </selectfont>\n";
    for (const auto& [from, to] : private_font_spellings)
        text +=
            std::string("  <match target=\"pattern\"><test qual=\"any\" name=\"family\"><string>") +
            from +
            "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>" + to +
            "</string></edit></match>\n";
    for (const char* rules : private_font_rules)
        text += "  <include ignore_missing=\"yes\">" + std::string(rules) + "</include>\n";
    text += "</fontconfig>\n";
    return text;
}

// Makes the configuration in a folder of its own under /tmp, sets
// FONTCONFIG_FILE, and removes the folder again when it dies; children keep
// their parent's (process_tree_folder_t). The folder is readable by every
// user and its cache writable: GUI roles run as uid 65534. Construct before
// any thread starts.
class private_fonts_t {
public:
    static constexpr const char* marker = "QX_TEST_OWN_FONTCONFIG";
    static constexpr mode_t folder_mode = 0755;
    static constexpr mode_t cache_mode = 01777;

    private_fonts_t()
        : folder_("FONTCONFIG_FILE", marker, "qx_fonts", [](const std::string& folder) {
              chmod(folder.c_str(), folder_mode);
              const std::string cache = folder + "/cache";
              mkdir(cache.c_str(), cache_mode);
              chmod(cache.c_str(), cache_mode);  // the umask takes some of the bits
              const std::string config = folder + "/fonts.conf";
              std::ofstream(config) << private_font_config(cache);
              return config;
          }) {}

private:
    process_tree_folder_t folder_;
};

}  // namespace test
