// relay/relay_roster.h: the address books the relay keeps for its clients,
// in memory and per client ID, behind the roster request 0x1b (revision 2)
// and its answer 0x1c (revision 2). Its own reader and writer of the wire
// forms: it shares no class with the clients, so tests that speak through
// the client's classes check that both sides agree.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/memory/shared_buffer.h"

namespace base::prot {
class data_reader_t;
}

namespace relay {

class roster_store_t {
public:
    static constexpr uint8_t request_type = 0x1b;
    static constexpr uint8_t answer_type = 0x1c;
    // What an owner may hold: more address books fail with code 26
    // (roster limit), more items in one with 43 (contents limit).
    static constexpr size_t max_rosters = 64;
    static constexpr size_t max_items = 10000;
    // Every answer fits one link frame: a request whose answer could not
    // (more item results than a frame holds) fails with 43 before it
    // changes anything, and a page of items (kind 5) ends with the last
    // item that fits; the total stays in the answer, so the client asks on.
    // Address-book names are limited so that 64 of them fit a list.
    static constexpr size_t max_name_bytes = 1000;
    // Bytes of names, items and tags one owner may hold (43 beyond), so
    // that one client cannot fill the relay's memory.
    static constexpr size_t max_owner_bytes = 4u << 20;

    // Faults a test asks for in the answers of one request kind.
    enum class fault_t : uint8_t {
        none,
        wrong_revision,       // packet revision 1
        wrong_item_revision,  // kind 5: item block revision 2
        truncated,            // the answer's last bytes cut off
    };

    roster_store_t();
    ~roster_store_t();

    // The 0x1c answer frame to a 0x1b body (after the type byte) from
    // client `owner`. A request that does not parse (a count beyond the
    // bytes, another packet or item block revision) leaves `reader` failed
    // and `out` empty; the caller logs and drops it. Unknown ids answer
    // code 23 (not found).
    void answer(uint32_t owner, base::prot::data_reader_t& reader, base::shared_buffer_t& out);

    // Test control. Requests of `kind` are answered with result `code`
    // (a failed answer has no kind and no body); code 0 or 1 restores.
    void set_failure(uint8_t kind, uint8_t code);
    void set_fault(uint8_t kind, fault_t fault);
    // Address books held by `owner`, and the bytes counted against its
    // max_owner_bytes.
    size_t roster_count(uint32_t owner) const;
    size_t owner_bytes(uint32_t owner) const;

private:
    struct item_t {
        uint64_t id = 0;
        std::string name;
        uint32_t client_id = 0;
        std::string alias;
        std::string host;
        std::string extra;
        std::vector<std::string> tags;
    };
    struct roster_t {
        uint64_t id = 0;
        std::string name;
        uint16_t attributes = 0;
        std::vector<item_t> items;
        size_t bytes = 0;  // counted by recount
    };
    struct request_t;
    class reply_t;

    std::vector<roster_t>& books(uint32_t owner) { return owners_[owner]; }
    roster_t* find_roster(uint32_t owner, uint64_t id);
    // The result code and body of one parsed request.
    uint8_t serve(uint32_t owner, const request_t& request, reply_t& reply);
    uint8_t serve_items(roster_t& roster, const request_t& request, reply_t& reply);
    // Bytes the answer to `request` may take at most, for the kinds that
    // answer one entry per item or tag (0 for the others).
    static uint64_t answer_bound(const request_t& request);
    // Bytes `request` may add to its owner's address books at most.
    uint64_t growth_bound(uint32_t owner, const request_t& request);
    static size_t item_bytes(const item_t& item);
    static void recount(roster_t& roster);

    std::map<uint32_t, std::vector<roster_t>> owners_;
    std::map<uint8_t, uint8_t> failures_;
    std::map<uint8_t, fault_t> faults_;
    uint64_t next_id_ = 1;
};

}  // namespace relay
