// ui/css.cpp: CSS providers, font descriptions as CSS, colour texts.
#include "ui/css.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include <gtk/gtk.h>
#include <pango/pango.h>

namespace ui {
namespace {

const base::logger_t& font_log() {
    static const base::logger_t log("font_to_css");
    return log;
}

const char* keyword(const char* const* table, int count, int value, const char* what) {
    if (value >= 0 && value < count)
        return table[value];
    font_log().error("font %s %d has no CSS keyword", what, value);
    return "normal";
}

const char* font_style_css(int style) {
    static const char* const table[] = {"normal", "oblique", "italic"};
    return keyword(table, 3, style, "style");
}

const char* font_variant_css(int variant) {
    static const char* const table[] = {"normal", "small-caps"};
    return keyword(table, 2, variant, "variant");
}

const char* font_stretch_css(int stretch) {
    static const char* const table[] = {"ultra-condensed", "extra-condensed", "condensed",
                                        "semi-condensed",  "normal",          "semi-expanded",
                                        "expanded",        "extra-expanded",  "ultra-expanded"};
    return keyword(table, 9, stretch, "stretch");
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

css_provider_t::css_provider_t() : log_("css_provider") { adopt(gtk_css_provider_new()); }

css_provider_t::~css_provider_t() = default;

base::ref_ptr_t<css_provider_t> css_provider_create() {
    return base::ref_ptr_t<css_provider_t>(new css_provider_t);
}

base::ref_ptr_t<css_provider_t> css_shared_provider(const base::string_t& declarations) {
    return css_shared_sheet(base::string_t::format("* {%s}", declarations.c_str()));
}

base::ref_ptr_t<css_provider_t> css_shared_sheet(const base::string_t& sheet) {
    static std::mutex mutex;
    // Never destroyed: widgets may still hold the providers at exit.
    static auto* shared = new std::unordered_map<std::string, base::ref_ptr_t<css_provider_t>>;
    const std::string key(sheet.c_str(), sheet.length());
    std::lock_guard<std::mutex> lock(mutex);
    auto it = shared->find(key);
    if (it != shared->end())
        return it->second;
    base::ref_ptr_t<css_provider_t> provider = css_provider_create();
    if (!css_provider_load_final(*provider, sheet))
        provider->locked_ = true;
    shared->emplace(key, provider);
    return provider;
}

GtkStyleProvider* css_provider_gtk(const css_provider_t& provider) {
    return GTK_STYLE_PROVIDER(provider.object());
}

bool css_provider_load(css_provider_t& provider, const base::string_t& css) {
    GError* error = nullptr;
    GtkCssProvider* gtk = GTK_CSS_PROVIDER(provider.object());
    if (!gtk_css_provider_load_from_data(gtk, css.c_str(), -1, &error)) {
        provider.log_.error("CSS not loaded (%d: %s): %s", error ? error->code : 0,
                            error ? error->message : "", css.c_str());
        if (error)
            g_error_free(error);
        return false;
    }
    char* rendered = gtk_css_provider_to_string(gtk);
    provider.css_text_ = base::string_t(rendered);
    g_free(rendered);
    return true;
}

bool css_provider_load_final(css_provider_t& provider, const base::string_t& css) {
    if (!css_provider_load(provider, css))
        return false;
    provider.locked_ = true;
    return true;
}

base::string_t css_provider_body(const css_provider_t& provider) {
    const base::string_t& text = provider.css_text();
    if (text.empty() || provider.locked())
        return base::string_t();
    const int32_t open = text.find(base::string_t("{"));
    const int32_t close = text.rfind(base::string_t("}"));
    if (open < 0 || close < 0 || close <= open)
        return base::string_t();
    base::string_t body;
    for (int32_t i = open + 1; i < close; ++i) {
        const char c = text.c_str()[i];
        if (c != '\r' && c != '\n')
            body.append(&c, 1);
    }
    return body;
}

void css_provider_reset(css_provider_t& provider) {
    provider.css_text_.clear();
    provider.locked_ = false;
}

bool css_provider_append(css_provider_t& provider, const base::string_t& declarations,
                         bool replace) {
    if (provider.locked_ && !replace)
        return false;
    if (replace)
        css_provider_reset(provider);
    const base::string_t body = css_provider_body(provider);
    return css_provider_load(
        provider, base::string_t::format("* {%s%s}", body.c_str(), declarations.c_str()));
}

bool css_set_background_rgba(css_provider_t& provider, const base::color_t& colour) {
    if (provider.locked())
        return false;
    return css_provider_append(provider,
                               base::string_t::format("background-color: rgba(%d, %d, %d, %d);",
                                                      colour.r, colour.g, colour.b, colour.a),
                               false);
}

bool css_set_font(css_provider_t& provider, const base::string_t& font) {
    if (provider.locked())
        return false;
    return css_provider_append(provider, font_to_css(font), false);
}

base::string_t font_to_css(const base::string_t& font) {
    PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
    // Pango marks style, variant, stretch and weight as set for every
    // parsed text; only values other than its defaults were written.
    int set = pango_font_description_get_set_fields(desc);
    if (pango_font_description_get_style(desc) == PANGO_STYLE_NORMAL)
        set &= ~PANGO_FONT_MASK_STYLE;
    if (pango_font_description_get_variant(desc) == PANGO_VARIANT_NORMAL)
        set &= ~PANGO_FONT_MASK_VARIANT;
    if (pango_font_description_get_stretch(desc) == PANGO_STRETCH_NORMAL)
        set &= ~PANGO_FONT_MASK_STRETCH;
    if (pango_font_description_get_weight(desc) == PANGO_WEIGHT_NORMAL)
        set &= ~PANGO_FONT_MASK_WEIGHT;
    base::string_t css;
    const base::string_t separator(";");
    if (set & PANGO_FONT_MASK_FAMILY) {
        base::string_t family(pango_font_description_get_family(desc));
        // A quote or backslash in the family would end the CSS string early.
        base::string_t escaped;
        for (uint32_t i = 0; i < family.length(); ++i) {
            const char c = family.c_str()[i];
            if (c == '"' || c == '\\')
                escaped.append("\\");
            escaped.append(&c, 1);
        }
        css.append_separated(base::string_t::format("font-family: \"%s\"", escaped.c_str()),
                             separator);
    }
    if (set & PANGO_FONT_MASK_SIZE) {
        const int size = pango_font_description_get_size(desc) / PANGO_SCALE;
        const bool absolute = pango_font_description_get_size_is_absolute(desc);
        css.append_separated(
            base::string_t::format("font-size: %d%s", size, absolute ? "px" : "pt"), separator);
    }
    if (set & PANGO_FONT_MASK_STYLE)
        css.append_separated(
            base::string_t::format("font-style: %s",
                                   font_style_css(pango_font_description_get_style(desc))),
            separator);
    if (set & PANGO_FONT_MASK_VARIANT)
        css.append_separated(
            base::string_t::format("font-variant: %s",
                                   font_variant_css(pango_font_description_get_variant(desc))),
            separator);
    if (set & PANGO_FONT_MASK_STRETCH)
        css.append_separated(
            base::string_t::format("font-stretch: %s",
                                   font_stretch_css(pango_font_description_get_stretch(desc))),
            separator);
    if (set & PANGO_FONT_MASK_WEIGHT) {
        const int weight = pango_font_description_get_weight(desc);
        if (weight >= 100 && weight <= 900 && weight % 100 == 0) {
            css.append_separated(base::string_t::format("font-weight: %d", weight), separator);
        } else {
            font_log().error("font weight %d has no CSS value", weight);
            css.append_separated(base::string_t("font-weight: normal"), separator);
        }
    }
    pango_font_description_free(desc);
    return base::string_t::format("%s;", css.c_str());
}

bool parse_colour_string(const base::string_t& text, base::color_t& colour) {
    const char* p = text.c_str();
    if (text.empty() || p[0] != '#')
        return false;
    uint32_t digits = 0;
    while (digits < 8 && p[1 + digits] != '\0') {
        if (!is_hex_digit(p[1 + digits]))
            return false;
        ++digits;
    }
    if (digits != 6 && digits != 8)
        return false;
    auto pair = [&](uint32_t i) {
        const char two[3] = {p[1 + 2 * i], p[2 + 2 * i], '\0'};
        return uint8_t(strtoul(two, nullptr, 16));
    };
    colour = base::color_t::make(pair(0), pair(1), pair(2), digits == 8 ? pair(3) : 255);
    return true;
}

void set_source_colour(cairo_t* cr, int r, int g, int b, int a) {
    cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

void apply_widget_css(GtkWidget* widget, const char* css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace ui
