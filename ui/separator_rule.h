// ui/separator_rule.h: the thin grey line between the sections of a list
// panel: a vertical box holding one event box one pixel high whose own
// CSS provider paints it grey. The owner packs the rule's widget like any
// other. GUI thread only.
#pragma once

#include "ui/widget.h"

namespace ui {

class separator_rule_t : public container_t {
public:
    separator_rule_t();
    ~separator_rule_t() override;

    // The line inside the box.
    widget_t& line() { return line_; }

private:
    bin_t line_;
};

}  // namespace ui
