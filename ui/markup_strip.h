// ui/markup_strip.h: one line of marked-up text (base/text/markup.h) as a
// row of white labels: emphasised runs in bold or italic, links that
// open web pages, and named placeholders whose text is set later. Shown
// on a banner's coloured bar. GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/label.h"
#include "ui/link_label.h"
#include "ui/widget.h"

namespace ui {

class gui_app_t;

// A link of a banner: opens its address through the application's
// launcher, web addresses only.
class banner_link_label_t : public link_label_t {
public:
    explicit banner_link_label_t(gui_app_t& app);
    ~banner_link_label_t() override;

    // `tracked`: the tracking parameters with `campaign` are added.
    void set_target(const base::string_t& address, bool tracked, const base::string_t& campaign);
    // What a click opens ("" when the target is refused).
    base::string_t target() const;
    // The click: true when the launcher was asked to open the target.
    bool open();

private:
    gui_app_t& app_;
    base::string_t address_;
    bool tracked_ = false;
    base::string_t campaign_;
};

class markup_strip_t : public container_t {
public:
    explicit markup_strip_t(gui_app_t& app);
    ~markup_strip_t() override;

    // Replaces what is shown; an error in the text is logged and what came
    // before it stays.
    void set_text(const base::string_t& text);
    // Every label of placeholders named `name` shows `value` (as plain
    // text); an unknown name changes nothing.
    void set_placeholder(const base::string_t& name, const base::string_t& value);

    // For tests: the labels' texts in order, and the link labels.
    std::vector<std::string> texts() const;
    const std::vector<base::ref_ptr_t<banner_link_label_t>>& links() const { return links_; }

private:
    void clear();

    gui_app_t& app_;
    std::vector<base::ref_ptr_t<label_t>> labels_;
    std::vector<base::ref_ptr_t<banner_link_label_t>> links_;
    std::vector<std::pair<base::string_t, std::vector<label_t*>>> groups_;
};

}  // namespace ui
