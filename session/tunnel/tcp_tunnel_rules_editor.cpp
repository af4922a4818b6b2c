#include "session/tunnel/tcp_tunnel_rules_editor.h"

namespace tunnel {

tcp_tunnel_rules_view_t::~tcp_tunnel_rules_view_t() = default;

uint32_t tcp_tunnel_rules_editor_t::table_of(tcp_tunnel_scope_t scope) {
    return scope == scope_alias ? 0 : scope == scope_cid ? 1 : 2;
}

tcp_tunnel_rules_editor_t::tcp_tunnel_rules_editor_t(const tcp_tunnel_rules_t& rules)
    : rules_(rules) {
    rebuild_rows();
    if (rules_.count() == 0)
        add_row();
    else
        notify();
}

void tcp_tunnel_rules_editor_t::attach(tcp_tunnel_rules_view_t* view) {
    if (view == view_)
        return;
    if (view_)
        view_->clear();
    view_ = view;
    if (view_) {
        for (const tcp_tunnel_rule_t& rule : rules_.rules())
            view_->add_row(table_of(rule.scope()), rule.listen_port_text(), rule.target_host(),
                           rule.target_port_text());
    }
    notify();
}

bool tcp_tunnel_rules_editor_t::edit_listen_port(uint32_t table, uint32_t row,
                                                 const base::string_t& text) {
    return edit(table, row, field_t::listen_port, text);
}

bool tcp_tunnel_rules_editor_t::edit_target_port(uint32_t table, uint32_t row,
                                                 const base::string_t& text) {
    return edit(table, row, field_t::target_port, text);
}

bool tcp_tunnel_rules_editor_t::edit_target_host(uint32_t table, uint32_t row,
                                                 const base::string_t& text) {
    return edit(table, row, field_t::target_host, text);
}

bool tcp_tunnel_rules_editor_t::edit(uint32_t table, uint32_t row, field_t field,
                                     const base::string_t& text) {
    if (text.length() != 0) {
        uint32_t value = 0;
        const bool ok = field == field_t::target_host ? is_tunnel_host(text)
                                                      : parse_port_text(text, value) && value >= 1;
        if (!ok)
            return false;
    }
    if (table >= 3 || row >= rows_of_table_[table].size())
        return false;
    const size_t index = rows_of_table_[table][row];
    tcp_tunnel_rule_t rule = rules_.at(index);
    switch (field) {
    case field_t::listen_port: rule.set_listen_port_text(text); break;
    case field_t::target_port: rule.set_target_port_text(text); break;
    case field_t::target_host: rule.set_target_host(text); break;
    }
    rules_.replace_at(index, rule);
    notify();
    return true;
}

void tcp_tunnel_rules_editor_t::add_row() {
    const tcp_tunnel_rule_t rule(rules_.default_scope());
    rules_.append(rule);
    rebuild_rows();
    if (view_)
        view_->add_row(table_of(rule.scope()), base::string_t(), rule.target_host(),
                       base::string_t());
    notify();
}

void tcp_tunnel_rules_editor_t::delete_row(uint32_t table, uint32_t row) {
    if (table >= 3 || row >= rows_of_table_[table].size())
        return;
    rules_.remove_at(rows_of_table_[table][row]);
    rebuild_rows();
    if (view_)
        view_->remove_row(table, row);
    if (rules_.count() == 0) {
        add_row();
        return;
    }
    notify();
}

void tcp_tunnel_rules_editor_t::rebuild_rows() {
    for (std::vector<size_t>& rows : rows_of_table_)
        rows.clear();
    row_of_rule_.assign(rules_.count(), 0);
    for (size_t i = 0; i < rules_.count(); ++i) {
        std::vector<size_t>& rows = rows_of_table_[table_of(rules_.at(i).scope())];
        row_of_rule_[i] = uint32_t(rows.size());
        rows.push_back(i);
    }
}

uint32_t tcp_tunnel_rules_editor_t::state_of(const tcp_tunnel_rule_t& rule) const {
    if (rule.conflict())
        return tcp_tunnel_rules_view_t::row_conflict;
    return rule.is_usable() || rule.is_blank() ? tcp_tunnel_rules_view_t::row_normal
                                               : tcp_tunnel_rules_view_t::row_invalid;
}

void tcp_tunnel_rules_editor_t::notify() {
    if (view_) {
        for (size_t i = 0; i < rules_.count(); ++i) {
            const tcp_tunnel_rule_t& rule = rules_.at(i);
            view_->set_row_state(table_of(rule.scope()), row_of_rule_[i], state_of(rule));
        }
    }
    all_valid_ = true;
    for (const tcp_tunnel_rule_t& rule : rules_.rules())
        all_valid_ = all_valid_ && (rule.is_blank() || rule.is_usable());
    if (view_) {
        view_->set_all_valid(all_valid_);
        view_->set_flags((rules_.has_invalid() ? tcp_tunnel_rules_view_t::flag_invalid : 0) |
                         (rules_.has_conflict() ? tcp_tunnel_rules_view_t::flag_conflict : 0));
    }
}

}  // namespace tunnel
