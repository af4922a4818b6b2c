#include "input/layout_ids.h"

#include <atomic>
#include <cstring>

namespace input {
namespace {

// Index = id - 1. Part of the session protocol: never reorder.
const char* const layout_names[] = {
    "ar", "ar_102", "ar_102_azerty", "ar_us_ibm_238_l", "as_inscript", "az_cyrillic",
    "az_latin", "ba", "be", "belgian_comma", "belgian_fr", "belgian_period", "bg", "bg_latin",
    "bg_phonetic", "bg_phonetic_traditional", "bg_typewriter", "bn", "bn_inscript",
    "bn_inscript_legacy", "bo_prc", "bs_cyrillic", "canadian_ml_standard", "cs",
    "cs_programmers", "cs_qwerty", "da", "de", "de_ibm", "de_swiss", "deva_inscript",
    "dv_phonetic", "el", "el_220", "el_220_latin", "el_319", "el_319_latin", "el_latin",
    "el_polytonic", "en_dvorak", "en_dvorak_lh", "en_dvorak_rh", "en_uk", "en_uk_ext", "en_us",
    "en_us_intl", "es", "es_variation", "et", "fa", "fi", "fi_sami", "fo", "fr", "fr_canada",
    "fr_canada_legacy", "fr_swiss", "ga", "gd", "gu", "ha", "he", "hi_traditional", "hr", "hu",
    "hu_101", "hy_eastern", "hy_western", "ig", "is", "it", "it_142", "iu_latin",
    "iu_naqittaut", "ja", "ka", "ka_ergonomic", "ka_qwerty", "kk", "kl", "km", "kn", "ko",
    "ky_cyrillic", "latin_america", "lb", "lo", "lt", "lt_ibm", "lt_standard", "lv",
    "lv_qwerty", "mi", "mk_fyrom", "mk_fyrom_standard", "ml", "mn_cyrillic", "mn_script", "mr",
    "mt_47", "mt_48", "ne", "nl", "no", "no_sami", "no_sami_ext", "or", "pa", "pl_programmers",
    "pl", "ps", "pt", "pt_br_abnt", "pt_br_abnt2", "ro_legacy", "ro_programmers", "ro_standard",
    "ru", "ru_typewriter", "sah", "si", "si_wij_9", "sk", "sk_qwerty", "sl", "sq",
    "sr_cyrillic", "sr_latin", "st", "sv", "sv_sami", "sv_sami_ext", "syc", "syc_phonetic",
    "ta", "te", "tg", "th_kedmanee", "th_kedmanee_nsl", "th_pattachote", "th_pattachote_nsl",
    "tk", "tn", "tr_f", "tr_q", "tt", "tv_typewriter", "ug", "ug_legacy", "uk", "uk_ext", "ur",
    "uz_cyrillic", "vi", "wen_ext", "wen_legacy", "wen_standard", "wo", "yo", "zh", "zh_cl",
    "zh_cl_hk", "zh_cl_mo", "zh_sg",
};

// One row per variant of an XKB layout; a null variant matches any
// variant the layout does not list.
struct xkb_row_t {
    const char* layout;
    const char* variant;
    uint32_t id;
};

const xkb_row_t xkb_rows[] = {
    {"us", "", 45},
    {"us", "intl", 46},
    {"us", "dvorak-l", 41},
    {"us", "dvorak-r", 42},
    {"us", "dvorak-classic", 40},
    {"af", "", 1},
    {"af", "ara", 1},
    {"af", "ps", 111},
    {"af", "azerty", 3},
    {"af", "azerty_digits", 4},
    {"af", "digits", 2},
    {"al", nullptr, 126},
    {"am", "eastern", 67},
    {"am", "western", 68},
    {"az", "", 7},
    {"az", "cyrillic", 6},
    {"by", "", 9},
    {"by", "legacy", 9},
    {"be", "", 10},
    {"be", "nodeadkeys", 10},
    {"be", "sundeadkeys", 10},
    {"in", "ben", 18},
    {"in", "ben_probhat", 19},
    {"in", "guj", 60},
    {"in", "kan", 82},
    {"in", "mal", 96},
    {"in", "ori", 107},
    {"ba", "", 22},
    {"bg", "", 13},
    {"bg", "phonetic", 15},
    {"bg", "bas_phonetic", 16},
    {"ca", "", 23},
    {"ca", "fr-dvorak", 55},
    {"ca", "fr-legacy", 56},
    {"ca", "ike", 74},
    {"cn", "", 160},
    {"cn", "tib", 21},
    {"hr", "", 64},
    {"hr", "unicode", 64},
    {"cz", "", 24},
    {"cz", "qwerty", 26},
    {"cz", "qwerty_bksl", 26},
    {"cz", "dvorak-ucw", 25},
    {"dk", "", 27},
    {"dk", "nodeadkeys", 27},
    {"dk", "mac", 27},
    {"dk", "mac_nodeadkeys", 27},
    {"nl", "", 103},
    {"nl", "sundeadkeys", 103},
    {"nl", "std", 103},
    {"ee", "", 49},
    {"ee", "nodeadkeys", 49},
    {"ir", "pes_keypad", 50},
    {"fo", nullptr, 53},
    {"fi", "", 51},
    {"fi", "nodeadkeys", 51},
    {"fi", "smi", 52},
    {"fr", "", 54},
    {"fr", "nodeadkeys", 54},
    {"fr", "sundeadkeys", 54},
    {"fr", "geo", 76},
    {"gh", "hausa", 61},
    {"ge", "", 76},
    {"ge", "ergonomic", 77},
    {"de", "", 28},
    {"de", "deadacute", 28},
    {"de", "deadgraveacute", 28},
    {"de", "nodeadkeys", 28},
    {"de", "sundeadkeys", 28},
    {"gr", "", 33},
    {"gr", "nodeadkeys", 33},
    {"gr", "simple", 34},
    {"gr", "extended", 36},
    {"gr", "polytonic", 39},
    {"hu", "", 65},
    {"hu", "standard", 65},
    {"hu", "nodeadkeys", 65},
    {"hu", "101_qwertz_comma_dead", 66},
    {"hu", "101_qwertz_comma_nodead", 66},
    {"hu", "101_qwertz_dot_dead", 66},
    {"hu", "101_qwertz_dot_nodead", 66},
    {"hu", "101_qwerty_comma_dead", 66},
    {"is", "", 70},
    {"is", "Sundeadkeys", 70},
    {"is", "nodeadkeys", 70},
    {"it", "", 71},
    {"it", "nodeadkeys", 71},
    {"it", "geo", 76},
    {"jp", "", 75},
    {"kz", "", 79},
    {"lt", "", 88},
    {"lt", "std", 90},
    {"mao", nullptr, 93},
    {"mk", nullptr, 94},
    {"mn", nullptr, 97},
    {"no", "", 104},
    {"no", "nodeadkeys", 104},
    {"no", "smi", 105},
    {"no", "smi_nodeadkeys", 105},
    {"pl", "", 110},
    {"pt", "", 112},
    {"ro", "", 115},
    {"ro", "std", 117},
    {"ru", "", 118},
    {"ru", "typewriter", 119},
    {"ru", "sah", 120},
    {"ru", "bak", 8},
    {"rs", "", 127},
    {"rs", "latin", 128},
    {"si", "", 125},
    {"sk", "", 123},
    {"sk", "qwerty", 124},
    {"es", "", 47},
    {"es", "nodeadkeys", 47},
    {"es", "deadtilde", 47},
    {"es", "sundeadkeys", 47},
    {"se", "", 130},
    {"se", "nodeadkeys", 130},
    {"se", "smi", 131},
    {"ch", "", 30},
    {"ch", "legacy", 30},
    {"ch", "de_nodeadkeys", 30},
    {"ch", "de_sundeadkeys", 30},
    {"ch", "fr", 57},
    {"ch", "fr_nodeadkeys", 57},
    {"ch", "fr_sundeadkeys", 57},
    {"sy", "", 133},
    {"sy", "syc", 133},
    {"sy", "syc_phonetic", 134},
    {"tj", "", 137},
    {"lk", "", 135},
    {"lk", "tam_unicode", 135},
    {"th", "", 138},
    {"th", "tis", 138},
    {"th", "pat", 140},
    {"tr", "", 144},
    {"tr", "f", 144},
    {"ua", "", 150},
    {"gb", "", 43},
    {"gb", "extd", 44},
    {"gb", "intl", 46},
    {"gb", "dvorak", 40},
    {"vn", nullptr, 154},
    {"kr", "", 83},
    {"ie", "", 58},
    {"np", nullptr, 102},
    {"ng", "igbo", 69},
    {"ng", "yoruba", 159},
    {"tm", "", 142},
};

std::atomic<uint32_t> current_id{0};

}  // namespace

uint32_t current_layout_id() { return current_id.load(std::memory_order_relaxed); }
void set_current_layout_id(uint32_t id) { current_id.store(id, std::memory_order_relaxed); }

uint32_t layout_id_of(const keyboard_layout_t& layout) {
    uint32_t any_variant = 0;
    bool known_layout = false;
    for (const xkb_row_t& row : xkb_rows) {
        if (std::strcmp(row.layout, layout.layout.c_str()) != 0)
            continue;
        known_layout = true;
        if (!row.variant)
            any_variant = row.id;
        else if (std::strcmp(row.variant, layout.variant.c_str()) == 0)
            return row.id;
    }
    return known_layout ? any_variant : 0;
}

const char* layout_name(uint32_t id) {
    constexpr uint32_t count = sizeof layout_names / sizeof layout_names[0];
    return id >= 1 && id <= count ? layout_names[id - 1] : "unknown";
}

layout_table_stats_t layout_table_stats() {
    layout_table_stats_t stats;
    stats.names = sizeof layout_names / sizeof layout_names[0];
    bool seen[256] = {};
    const char* previous = nullptr;
    for (const xkb_row_t& row : xkb_rows) {
        ++stats.rows;
        if (!previous || std::strcmp(previous, row.layout) != 0)
            ++stats.layouts;
        previous = row.layout;
        if (row.id < 256 && !seen[row.id]) {
            seen[row.id] = true;
            ++stats.reachable_ids;
        }
    }
    return stats;
}

}  // namespace input
