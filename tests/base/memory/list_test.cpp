#include "base/memory/list.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/string_containers.h"

namespace base {
namespace {

// Forwards and backwards, so a broken prev or next link shows.
template <typename T>
void expect_order(const list_t<T>& list, const std::vector<T>& expected) {
    ASSERT_EQ(list.count(), expected.size());
    std::vector<T> forwards(list.begin(), list.end());
    EXPECT_EQ(forwards, expected);
    std::vector<T> backwards;
    for (auto it = list.end(); it != list.begin();)
        backwards.push_back(*--it);
    EXPECT_EQ(std::vector<T>(backwards.rbegin(), backwards.rend()), expected);
}

list_t<int> make_list(int n) {
    list_t<int> list;
    for (int i = 0; i < n; ++i)
        list.append(i * 10);
    return list;
}

TEST(list_t, insert_at_places_the_element_at_the_index_from_either_end) {
    // Count 5: indexes 0-2 walk forwards, 3-5 walk backwards.
    for (uint32_t index = 0; index <= 5; ++index) {
        SCOPED_TRACE(index);
        list_t<int> list = make_list(5);
        std::vector<int> expected = {0, 10, 20, 30, 40};
        EXPECT_EQ(list.insert_at(index, 99), 99);
        expected.insert(expected.begin() + index, 99);
        expect_order(list, expected);
    }
    list_t<int> empty;
    empty.insert_at(0, 7);
    expect_order(empty, {7});
}

TEST(list_t, insert_at_beyond_the_count_throws_and_changes_nothing) {
    list_t<int> list = make_list(5);
    try {
        list.insert_at(6, 1);
        FAIL() << "no exception";
    } catch (const invalid_argument_exception_t& e) {
        EXPECT_STREQ(e.what(), "The invalid value \"6\" was passed as parameter \"index\".");
    }
    expect_order(list, {0, 10, 20, 30, 40});
    list_t<int> empty;
    EXPECT_THROW(empty.insert_at(1, 1), invalid_argument_exception_t);
    EXPECT_TRUE(empty.empty());
}

TEST(list_t, append_list_copies_in_order_and_refuses_itself) {
    list_t<int> list = make_list(3);
    list_t<int> other = make_list(2);
    list.append_list(other);
    expect_order(list, {0, 10, 20, 0, 10});
    expect_order(other, {0, 10});

    list.append_list(list_t<int>());
    expect_order(list, {0, 10, 20, 0, 10});

    try {
        list.append_list(list);
        FAIL() << "no exception";
    } catch (const invalid_argument_exception_t& e) {
        EXPECT_STREQ(e.what(), "An invalid argument was passed as parameter \"other\".");
    }
    expect_order(list, {0, 10, 20, 0, 10});
}

TEST(list_t, misuse_on_empty_list_or_end_iterator_throws_the_fixed_texts) {
    struct case_t {
        const char* name;
        std::function<void(list_t<int>&)> call;
        const char* message;
    };
    const case_t cases[] = {
        {"first", [](list_t<int>& l) { l.first(); }, "Get first on empty container."},
        {"last", [](list_t<int>& l) { l.last(); }, "Get last on empty container."},
        {"const first", [](list_t<int>& l) { std::as_const(l).first(); },
         "Get first on empty container."},
        {"take_first", [](list_t<int>& l) { l.take_first(); }, "Get first on empty container."},
        {"erase end", [](list_t<int>& l) { l.erase(l.end()); },
         "The iterator doesn't point to a valid element."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        list_t<int> list;
        try {
            c.call(list);
            FAIL() << "no exception";
        } catch (const invalid_state_exception_t& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(list.count(), 0u);
    }
    // erase(end) on a list with elements is refused as well.
    list_t<int> list = make_list(2);
    EXPECT_THROW(list.erase(list.end()), invalid_state_exception_t);
    expect_order(list, {0, 10});
}

TEST(list_t, removal_unlinks_exactly_the_chosen_element) {
    list_t<int> list;
    for (int v : {1, 2, 3, 2, 4})
        list.append(v);
    EXPECT_TRUE(list.remove_first(2));
    expect_order(list, {1, 3, 2, 4});
    EXPECT_FALSE(list.remove_first(9));
    expect_order(list, {1, 3, 2, 4});

    auto it = list.erase(++list.begin());  // the 3
    EXPECT_EQ(*it, 2);
    expect_order(list, {1, 2, 4});
    it = list.erase(--list.end());  // the last one
    EXPECT_TRUE(it == list.end());
    expect_order(list, {1, 2});

    list_t<int>::const_iterator cit = list.begin();  // iterator converts to const_iterator
    EXPECT_EQ(*cit, 1);

    EXPECT_EQ(list.take_first(), 1);
    EXPECT_EQ(list.first(), 2);
    EXPECT_EQ(list.last(), 2);
    list.clear();
    expect_order(list, {});
    list.prepend(5);
    list.prepend(6);
    expect_order(list, {6, 5});
}

// Strings own memory: ASan reports a leak, double free or use after free if
// a node or element is mishandled.
TEST(string_list_t, copies_and_moves_are_independent) {
    string_list_t list;
    list.append(string_t("alpha"));
    list.append(string_t("a longer string that does not fit any small buffer"));
    string_list_t copy(list);
    copy.first() = "changed";
    EXPECT_EQ(list.first(), "alpha");

    string_list_t moved(std::move(list));
    EXPECT_EQ(moved.count(), 2u);
    EXPECT_EQ(list.count(), 0u);  // a moved-from list is empty and usable
    list.append(string_t("again"));
    EXPECT_EQ(list.last(), "again");

    moved = copy;
    EXPECT_EQ(moved.first(), "changed");
    copy = std::move(list);
    EXPECT_EQ(copy.count(), 1u);
    EXPECT_EQ(copy.first(), "again");

    string_list_t empty;
    empty.swap(copy);
    EXPECT_EQ(copy.count(), 0u);
    EXPECT_TRUE(copy.begin() == copy.end());
    EXPECT_EQ(empty.first(), "again");
    EXPECT_EQ(std::string(empty.take_first().c_str()), "again");
}

}  // namespace
}  // namespace base
