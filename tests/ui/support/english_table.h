// tests/ui/support/english_table.h: the shipped English table as the
// tests read it, key to text as written (a "\n" stays two characters),
// and the check that each of a list of keys has exactly its text. The
// including test binary defines QX_UI_TABLE_DIR.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace test {

inline std::map<std::string, std::string> english_table() {
    std::map<std::string, std::string> out;
    std::istringstream lines(read_file(std::string(QX_UI_TABLE_DIR) + "/en.txt"));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

struct text_row_t {
    const char* key;
    const char* text;  // as the table writes it: "\\n" for a line break
};

// A reworded or missing text fails with its key.
template <size_t count>
void expect_english_texts(const text_row_t (&rows)[count]) {
    const std::map<std::string, std::string> english = english_table();
    for (const text_row_t& row : rows) {
        SCOPED_TRACE(row.key);
        const auto found = english.find(row.key);
        ASSERT_NE(found, english.end());
        EXPECT_EQ(found->second, row.text);
    }
}

}  // namespace test
