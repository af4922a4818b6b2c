#include "base/config/gsettings.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/text/string.h"
#include "base/text/string_view.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

constexpr const char* schema_xml = R"(<schemalist>
  <schema id="org.quenlix.test" path="/org/quenlix/test/">
    <key name="picture-uri" type="s"><default>'file:///tmp/x.png'</default></key>
    <key name="primary-color" type="s"><default>''</default></key>
    <key name="count" type="i"><default>3</default></key>
  </schema>
</schemalist>
)";

string_view_t view(const char* text) { return string_view_t::from_cstr(text); }

// GIO reads the schema folder and picks the back-end once per process, so
// the whole suite shares one compiled schema and the memory back-end.
class gsettings_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::temp_dir_t();
        test::write_file(dir_->file("org.quenlix.test.gschema.xml"), schema_xml);
        const std::string command = "glib-compile-schemas " + dir_->path();
        ASSERT_EQ(std::system(command.c_str()), 0);
        setenv("GSETTINGS_SCHEMA_DIR", dir_->path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(gsettings_open(&settings_, view("org.quenlix.test"))); }
    void TearDown() override { gsettings_close(settings_); }

    static test::temp_dir_t* dir_;
    GSettings* settings_ = nullptr;
};

test::temp_dir_t* gsettings_test::dir_ = nullptr;

TEST_F(gsettings_test, reads_and_writes_string_keys) {
    EXPECT_STREQ(gsettings_get_string(settings_, view("picture-uri")).c_str(), "file:///tmp/x.png");
    EXPECT_TRUE(gsettings_set_string(settings_, view("picture-uri"),
                                     view("file:///home/\xc3\xa9t\xc3\xa9.jpg")));
    gsettings_sync();
    EXPECT_STREQ(gsettings_get_string(settings_, view("picture-uri")).c_str(),
                 "file:///home/\xc3\xa9t\xc3\xa9.jpg");

    // Another object on the same schema sees the write.
    GSettings* other = nullptr;
    ASSERT_TRUE(gsettings_open(&other, view("org.quenlix.test")));
    EXPECT_STREQ(gsettings_get_string(other, view("picture-uri")).c_str(),
                 "file:///home/\xc3\xa9t\xc3\xa9.jpg");
    gsettings_close(other);

    // An empty value reads as an empty string.
    const string_t empty = gsettings_get_string(settings_, view("primary-color"));
    EXPECT_TRUE(empty.empty());
}

// Views need not end in a NUL: only their own characters are used.
TEST_F(gsettings_test, views_are_cut_to_their_length) {
    const char key[] = "primary-colorXYZ";
    const char value[] = "#102030 and more";
    EXPECT_TRUE(gsettings_set_string(settings_, string_view_t::from_data(key, 13),
                                     string_view_t::from_data(value, 7)));
    EXPECT_STREQ(gsettings_get_string(settings_, view("primary-color")).c_str(), "#102030");
}

// Each of these would abort the process inside GIO without the checks.
TEST_F(gsettings_test, missing_schemas_and_keys_are_refused) {
    GSettings* missing = reinterpret_cast<GSettings*>(&missing);
    EXPECT_FALSE(gsettings_open(&missing, view("org.quenlix.absent")));
    EXPECT_EQ(missing, nullptr);
    EXPECT_STREQ(gsettings_get_string(nullptr, view("picture-uri")).c_str(), "");
    EXPECT_FALSE(gsettings_set_string(nullptr, view("picture-uri"), view("x")));

    for (const char* key : {"no-such-key", "count", ""}) {
        SCOPED_TRACE(key);
        EXPECT_STREQ(gsettings_get_string(settings_, view(key)).c_str(), "");
        EXPECT_FALSE(gsettings_set_string(settings_, view(key), view("x")));
    }
}

// Leaks and double frees show up under the address sanitizer.
TEST(gsettings_holder_t, releases_exactly_what_it_holds) {
    gsettings_free(nullptr);
    gsettings_holder_t holder;
    EXPECT_FALSE(holder.has());
    holder.reset(nullptr);  // nothing held: nothing released
    holder.set(g_strdup("first"));
    EXPECT_TRUE(holder.has());
    EXPECT_STREQ(static_cast<const char*>(holder.get()), "first");
    holder.reset(g_strdup("second"));  // "first" is released
    EXPECT_STREQ(static_cast<const char*>(holder.get()), "second");
    *reinterpret_cast<char**>(holder.out()) = g_strdup("third");  // "second" is released
    EXPECT_STREQ(static_cast<const char*>(holder.get()), "third");
    gsettings_free(g_strdup("loose"));
}  // "third" is released

}  // namespace
}  // namespace base
