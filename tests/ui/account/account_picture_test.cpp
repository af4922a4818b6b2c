// The local user's picture: AccountsService's entry first, then the home
// folder's pictures, over folders the test makes.
#include "ui/account/account_picture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "codec/image.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

struct places_fixture_t {
    ::test::temp_dir_t dir;
    picture_places_t places;

    places_fixture_t() {
        ::mkdir(dir.file("users").c_str(), 0700);
        ::mkdir(dir.file("home").c_str(), 0700);
        places.accounts_folder = (dir.file("users") + "/").c_str();
        places.user_name = "ada";
        places.home_given = true;
        places.home_set = true;
        places.home = dir.file("home").c_str();
    }
    void entry(const std::string& text) { ::test::write_file(dir.file("users/ada"), text); }
    std::string home_file(const std::string& name) {
        const std::string path = dir.file("home/" + name);
        ::test::write_file(path, "x");
        return path;
    }
    std::string path() { return account_picture_path(places).c_str(); }
};

TEST(account_picture_path, the_entry_icon_line_decides) {
    const struct {
        const char* entry;
        const char* expected;
    } cases[] = {
        {"[User]\nIcon=  /var/lib/pics/u.png  \nIcon=/other\n", "/var/lib/pics/u.png"},
        {"[User]\nIcon=\n", ""},
        {"XIcon=/a\nIcon=/b\n", "/b"},
        {"\n\nIcon=/c", "/c"},  // empty lines, no last newline
        {"Icon=/d\r\n", "/d"},
        {"Icon=\t/e f\t\n", "/e f"},
    };
    for (const auto& c : cases) {
        places_fixture_t f;
        f.home_file(".face");  // the entry wins over the home folder
        f.entry(c.entry);
        EXPECT_EQ(f.path(), c.expected) << c.entry;
    }
}

TEST(account_picture_path, without_an_icon_line_the_home_folder_is_searched) {
    const struct {
        const char* entry;  // nullptr: no entry
        bool face, face_icon;
        const char* expected;  // in the home folder; nullptr: not found
    } cases[] = {
        {nullptr, false, true, ".face.icon"}, {nullptr, true, true, ".face"},
        {"", true, false, ".face"},           {"[User]\nLanguage=en\n", false, true, ".face.icon"},
        {nullptr, false, false, nullptr},
    };
    for (const auto& c : cases) {
        places_fixture_t f;
        if (c.entry)
            f.entry(c.entry);
        if (c.face)
            f.home_file(".face");
        if (c.face_icon)
            f.home_file(".face.icon");
        if (c.expected)
            EXPECT_EQ(f.path(), f.dir.file(std::string("home/") + c.expected));
        else
            EXPECT_THROW(f.path(), base::file_not_found_exception_t);
    }
}

TEST(account_picture_path, without_home_nothing_is_found_and_nothing_loads) {
    places_fixture_t f;
    f.home_file(".face");
    f.places.home_set = false;
    EXPECT_THROW(f.path(), base::file_not_found_exception_t);
    EXPECT_FALSE(load_account_picture(f.places));
}

TEST(load_account_picture, decodes_the_found_picture_or_gives_null) {
    places_fixture_t f;
    base::ref_ptr_t<codec::image_t> picture(new codec::image_t(3, 2));
    picture->save_png(f.dir.file("home/.face").c_str());
    base::ref_ptr_t<codec::image_t> loaded = load_account_picture(f.places);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), 3);
    EXPECT_EQ(loaded->height(), 2);

    // An icon line naming nothing decodable: null, no exception.
    f.entry("Icon=" + f.home_file("not-a-picture") + "\n");
    EXPECT_FALSE(load_account_picture(f.places));
    f.entry("Icon=\n");
    EXPECT_FALSE(load_account_picture(f.places));
}

}  // namespace
}  // namespace account
