// session/tunnel/tcp_tunnel_rules_editor.h: the model behind one grid of
// the tunnel dialog: its own copy of a rule list, rows grouped in three
// tables by scope (0 alias, 1 client ID, 2 global), edits that cannot be
// valid refused, and a view told which rows exist, which are invalid or
// conflicting, and whether the list may be saved. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "session/tunnel/tcp_tunnel_rules.h"

namespace tunnel {

class tcp_tunnel_rules_view_t {
public:
    // Row states.
    static constexpr uint32_t row_normal = 0;
    static constexpr uint32_t row_invalid = 1;
    static constexpr uint32_t row_conflict = 2;
    // Bits of set_flags.
    static constexpr uint32_t flag_invalid = 1;
    static constexpr uint32_t flag_conflict = 2;

    virtual ~tcp_tunnel_rules_view_t();
    virtual void set_row_texts(uint32_t table, uint32_t row, const base::string_t& listen_port,
                               const base::string_t& host, const base::string_t& target_port) = 0;
    // Later rows of the table move up.
    virtual void remove_row(uint32_t table, uint32_t row) = 0;
    virtual void clear() = 0;
    virtual void add_row(uint32_t table, const base::string_t& listen_port,
                         const base::string_t& host, const base::string_t& target_port) = 0;
    virtual void set_row_state(uint32_t table, uint32_t row, uint32_t state) = 0;
    virtual void set_flags(uint32_t flags) = 0;
    virtual void set_all_valid(bool all_valid) = 0;
};

class tcp_tunnel_rules_editor_t {
public:
    // An empty list gets one blank row of its default scope.
    explicit tcp_tunnel_rules_editor_t(const tcp_tunnel_rules_t& rules);
    tcp_tunnel_rules_editor_t(const tcp_tunnel_rules_editor_t&) = delete;
    tcp_tunnel_rules_editor_t& operator=(const tcp_tunnel_rules_editor_t&) = delete;

    // Borrowed, may be null. A different view than before clears the old
    // one and is shown every row.
    void attach(tcp_tunnel_rules_view_t* view);
    // False, nothing changed, for a non-empty text that is no port 1-65535
    // or a row outside the table. An empty text is taken.
    bool edit_listen_port(uint32_t table, uint32_t row, const base::string_t& text);
    bool edit_target_port(uint32_t table, uint32_t row, const base::string_t& text);
    // False for a non-empty host with a byte other than ASCII letters,
    // digits, '-', '.' and '_'; empty becomes "localhost".
    bool edit_target_host(uint32_t table, uint32_t row, const base::string_t& text);
    // A blank rule of the list's default scope.
    void add_row();
    // A row outside the table does nothing; deleting the last rule leaves
    // a new blank row.
    void delete_row(uint32_t table, uint32_t row);

    // Every non-blank rule is usable.
    bool all_valid() const { return all_valid_; }
    const tcp_tunnel_rules_t& rules() const { return rules_; }
    const base::string_t& alias() const { return rules_.alias(); }
    uint32_t client_id() const { return rules_.client_id(); }

    // The table of a scope: 0 alias, 1 client ID, 2 anything else.
    static uint32_t table_of(tcp_tunnel_scope_t scope);

private:
    enum class field_t { listen_port, target_port, target_host };
    bool edit(uint32_t table, uint32_t row, field_t field, const base::string_t& text);
    void rebuild_rows();
    void notify();
    uint32_t state_of(const tcp_tunnel_rule_t& rule) const;

    tcp_tunnel_rules_view_t* view_ = nullptr;
    tcp_tunnel_rules_t rules_;
    bool all_valid_ = true;
    std::vector<uint32_t> row_of_rule_;
    // Per table, the indices of its rules in row order.
    std::vector<size_t> rows_of_table_[3];
};

}  // namespace tunnel
