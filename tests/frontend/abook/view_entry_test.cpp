#include "frontend/abook/view_entry.h"

#include <gtest/gtest.h>

namespace abook {
namespace {

abook_item_t with_id(uint32_t id, const char* name) {
    abook_item_t i = abook_item_t::make(name, "", "", "");
    i.client_id = id;
    return i;
}

TEST(abook_view_entry_t, defaults_and_the_peer_part_fill_address_and_client_id) {
    const abook_view_entry_t empty;
    EXPECT_TRUE(empty.address().empty());
    EXPECT_EQ(empty.client_id(), 0u);
    const abook_view_entry_t other;
    EXPECT_TRUE(empty.equals(other));
    EXPECT_FALSE(other.invitation.invitation.has_token());  // comparing made none

    abook_view_entry_t found;
    found.peer.item.client_id = 42;
    EXPECT_STREQ(found.address().c_str(), "42");
    EXPECT_EQ(found.client_id(), 42u);
}

TEST(abook_view_entry_t, equality_is_by_target_and_known_state) {
    const abook_view_entry_t fav = abook_view_entry_t::from_item(with_id(7, "A"), true);
    EXPECT_EQ(fav.online_state, 0);
    EXPECT_EQ(fav.favourite, 1);

    abook_view_entry_t not_fav = fav;
    not_fav.favourite = 0;
    abook_view_entry_t online = fav;
    online.online_state = 2;
    abook_view_entry_t renamed = abook_view_entry_t::from_item(with_id(7, "B"), true);
    renamed.item.item_id = 99;
    abook_view_entry_t texted = fav;
    texted.aux_text_2 = "x";
    abook_view_entry_t discovered = fav;
    discovered.peer.text1 = "pc";
    abook_view_entry_t invited = fav;
    invited.invitation.number = 3;
    abook_view_entry_t tokened = fav;
    tokened.invitation.invitation.create_token();
    abook_view_entry_t same_token = tokened;

    EXPECT_TRUE(fav.differs(not_fav));
    EXPECT_TRUE(fav.differs(online));
    EXPECT_TRUE(fav.equals(renamed));  // same client: name and id do not count
    EXPECT_TRUE(fav.differs(texted));
    EXPECT_TRUE(fav.differs(discovered));
    EXPECT_TRUE(fav.differs(invited));
    EXPECT_TRUE(fav.differs(tokened));
    EXPECT_TRUE(tokened.equals(same_token));
    EXPECT_TRUE(fav.differs(abook_view_entry_t::from_item(with_id(8, "A"), true)));
}

TEST(abook_view_entry_t, copies_are_deep) {
    abook_view_entry_t a = abook_view_entry_t::from_item(with_id(7, "A"), false);
    a.item.tags.append("t");
    abook_view_entry_t b = a;
    b.item.tags.first() = "u";
    b.item.name = "changed";
    EXPECT_STREQ(a.item.tags.first().c_str(), "t");
    EXPECT_STREQ(a.item.name.c_str(), "A");
}

TEST(shown_online_state, keeps_the_four_states_and_makes_others_unknown) {
    for (uint8_t s = 0; s < 4; ++s)
        EXPECT_EQ(shown_online_state(s), s);
    EXPECT_EQ(shown_online_state(4), 0);
    EXPECT_EQ(shown_online_state(255), 0);
}

}  // namespace
}  // namespace abook
