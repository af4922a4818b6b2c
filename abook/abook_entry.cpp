#include "abook/abook_entry.h"

namespace abook {

bool discovery_peer_equal(const abook_entry_t& a, const abook_entry_t& b) {
    return a.word1 == b.word1 && a.word2 == b.word2 && a.item.equals(b.item) &&
           a.data.equals(b.data) && a.text1.equals(b.text1) && a.text2.equals(b.text2);
}

}  // namespace abook
