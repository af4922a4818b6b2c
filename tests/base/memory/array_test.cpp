#include "base/memory/array.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/string_containers.h"

namespace base {
namespace {

template <typename T>
std::vector<T> contents(const array_t<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

std::vector<std::string> contents(const string_array_t& array) {
    std::vector<std::string> out;
    for (const string_t& s : array)
        out.emplace_back(s.c_str());
    return out;
}

TEST(array_t, capacity_doubles_from_one) {
    array_t<uint32_t> array;
    EXPECT_EQ(array.capacity(), 0u);
    std::vector<uint32_t> seen;
    for (uint32_t i = 0; i < 9; ++i) {
        array.append(i);
        seen.push_back(array.capacity());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    EXPECT_EQ(contents(array), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array.data()) % 8, 0u);
}

TEST(array_t, index_errors_name_the_index_and_change_nothing) {
    struct case_t {
        const char* name;
        std::function<void(array_t<int>&)> call;
        const char* message;
    };
    const case_t cases[] = {
        {"at count", [](array_t<int>& a) { a.at(3); },
         "The invalid value \"3\" was passed as parameter \"index\"."},
        {"const at far", [](array_t<int>& a) { std::as_const(a).at(4000000000u); },
         "The invalid value \"4000000000\" was passed as parameter \"index\"."},
        {"operator[] count", [](array_t<int>& a) { a[3]; },
         "The invalid value \"3\" was passed as parameter \"index\"."},
        {"insert_at count+1", [](array_t<int>& a) { a.insert_at(4); },
         "The invalid value \"4\" was passed as parameter \"index\"."},
        {"insert count+1", [](array_t<int>& a) { a.insert(4, 1); },
         "The invalid value \"4\" was passed as parameter \"index\"."},
        {"remove_at count", [](array_t<int>& a) { a.remove_at(3); },
         "The invalid value \"3\" was passed as parameter \"index\"."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        array_t<int> array;
        for (int v : {5, 6, 7})
            array.append(v);
        try {
            c.call(array);
            FAIL() << "no exception";
        } catch (const invalid_argument_exception_t& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(contents(array), (std::vector<int>{5, 6, 7}));
    }
    array_t<int> empty;
    EXPECT_THROW(empty.at(0), invalid_argument_exception_t);
}

TEST(array_t, insert_at_reports_whether_elements_moved) {
    array_t<int> array;
    EXPECT_FALSE(array.insert_at(0));  // fresh place at the end
    array.data()[0] = 1;
    EXPECT_FALSE(array.insert_at(1));
    array.data()[1] = 3;
    EXPECT_TRUE(array.insert_at(1));  // 3 moved up, place 1 to overwrite
    array.at(1) = 2;
    EXPECT_EQ(contents(array), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(array.capacity(), 4u);

    array.insert(0, 0);
    array.insert(4, 4);
    EXPECT_EQ(contents(array), (std::vector<int>{0, 1, 2, 3, 4}));
    array.remove_at(0);
    array.remove_at(3);
    EXPECT_EQ(contents(array), (std::vector<int>{1, 2, 3}));
}

TEST(array_t, reserve_keeps_a_prefix_and_at_least_one_place) {
    struct case_t {
        uint32_t n;
        uint32_t capacity;
        std::vector<std::string> kept;
    };
    const case_t cases[] = {
        {10, 10, {"a", "b", "c", "d"}},
        {4, 4, {"a", "b", "c", "d"}},
        {2, 2, {"a", "b"}},
        {0, 1, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.n);
        string_array_t array;
        for (const char* s : {"a", "b", "c", "d"})
            array.append(string_t(s));
        array.reserve(c.n);
        EXPECT_EQ(array.capacity(), c.capacity);
        EXPECT_EQ(contents(array), c.kept);
        array.append(string_t("z"));  // still usable
        EXPECT_EQ(array.at(array.count() - 1), "z");
    }
}

TEST(string_array_t, moves_strings_through_growth_insertion_and_removal) {
    // Long strings own heap blocks: a bad move or a missed destructor shows
    // under ASan as a leak, a double free or a use after free.
    auto text = [](int i) { return string_t::format("element %d with a long tail of text", i); };
    string_array_t array;
    for (int i = 0; i < 5; ++i)
        array.append(text(i));
    array.insert(2, text(9));
    array.insert(0, array.at(5));  // an element of the array itself, while it grows
    array.remove_at(3);
    std::vector<std::string> expected;
    for (int i : {4, 0, 1, 2, 3, 4})
        expected.emplace_back(text(i).c_str());
    EXPECT_EQ(contents(array), expected);

    array.append(array.at(0));  // capacity 8 holds 6: no growth; still a safe copy
    array.append(array.at(0));
    array.append(array.at(1));  // grows 8 -> 16 while copying its own element
    EXPECT_EQ(array.capacity(), 16u);
    EXPECT_EQ(array.at(8), text(0));

    string_array_t copy(array);
    copy.at(0) = "changed";
    EXPECT_EQ(array.at(0), text(4));
    string_array_t moved(std::move(copy));
    EXPECT_EQ(moved.at(0), "changed");
    EXPECT_EQ(copy.count(), 0u);
    copy = moved;
    moved.release();
    EXPECT_EQ(moved.capacity(), 0u);
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(copy.count(), 9u);
    uint32_t capacity = copy.capacity();
    copy.clear();
    EXPECT_EQ(copy.count(), 0u);
    EXPECT_EQ(copy.capacity(), capacity);  // storage stays for reuse
}

TEST(string_array_t, split_keeps_empty_pieces_only_when_asked) {
    struct case_t {
        const char* text;
        bool keep_empty;
        std::vector<std::string> pieces;
    };
    const case_t cases[] = {
        {"a,,b,", false, {"a", "b"}},
        {"a,,b,", true, {"a", "", "b", ""}},
        {",a", false, {"a"}},
        {",a", true, {"", "a"}},
        {"abc", false, {"abc"}},
        {"", false, {}},
        {"", true, {""}},
        {",", false, {}},
        {",", true, {"", ""}},
        {"x,y", false, {"x", "y"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" keep_empty " << c.keep_empty);
        string_array_t out;
        out.append(string_t("before"));  // split appends
        split(string_t(c.text), out, ',', c.keep_empty);
        std::vector<std::string> expected = {"before"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(contents(out), expected);
    }
}

}  // namespace
}  // namespace base
