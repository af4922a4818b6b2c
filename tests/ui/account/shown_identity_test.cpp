// The identity shown to peers over a GUI process's real store (defaults
// and a user file), with the pictures in folders the test makes.
#include "ui/account/shown_identity.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/process.h"
#include "codec/image.h"
#include "tests/account/account_store.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

class counting_listener_t : public i_identity_listener_t {
public:
    void on_identity_changed() override { ++calls; }
    int calls = 0;
};

struct identity_fixture_t {
    ::test::temp_dir_t dir;
    std::unique_ptr<account::test::user_config_t> config =
        account::test::user_store(dir.file("user.conf"));
    identity_places_t places;

    identity_fixture_t() {
        ::mkdir(dir.file("home").c_str(), 0700);
        places.account.accounts_folder = (dir.file("none") + "/").c_str();
        places.account.home_given = true;
        places.account.home_set = true;
        places.account.home = dir.file("home").c_str();
        places.custom_picture = dir.file("user.png").c_str();
    }
    base::config_store_t& store() { return config->store(); }
    void set(const char* key, const std::string& value) {
        ASSERT_TRUE(store().set_text(app::config_layer_user, key, value.c_str())) << key;
    }
    void picture_file(const std::string& path, int32_t w, int32_t h) {
        base::ref_ptr_t<codec::image_t>(new codec::image_t(w, h))->save_png(path.c_str());
    }
};

base::ref_ptr_t<codec::image_t> decoded(const base::shared_buffer_t& png) {
    return png.size() ? base::ref_ptr_t<codec::image_t>(new codec::image_t(png))
                      : base::ref_ptr_t<codec::image_t>();
}

TEST(shown_identity_t, the_address_is_the_alias_else_the_client_id) {
    const struct {
        const char* alias;
        const char* id;
        const char* expected;
    } cases[] = {{"bob@home", "5", "bob@home"}, {"", "123", "123"}, {"", "0", "-"}};
    for (const auto& c : cases) {
        identity_fixture_t f;
        f.set("qx.vexnet.alias", c.alias);
        f.set("qx.vexnet.id", c.id);
        shown_identity_t identity(nullptr, f.store(), false, f.places);
        EXPECT_EQ(std::string(identity.address_text().c_str()), c.expected) << c.alias << c.id;
    }
}

TEST(shown_identity_t, the_name_follows_the_privacy_setting) {
    const std::string login = base::current_user_name().c_str();
    const struct {
        const char* show;
        const char* name;
        std::string expected;
    } cases[] = {{"0", "Ada", login}, {"1", "Ada", login}, {"7", "Ada", login},
                 {"2", "", ""},       {"2", "Ada", "Ada"}, {"#2", "Ada", "Ada"}};
    for (const auto& c : cases) {
        identity_fixture_t f;
        f.set("qx.privacy.name.show", c.show);
        f.set("qx.privacy.name", c.name);
        shown_identity_t identity(nullptr, f.store(), false, f.places);
        EXPECT_EQ(std::string(identity.name().c_str()), c.expected) << c.show;
        EXPECT_EQ(std::string(shown_name(f.store()).c_str()), c.expected) << c.show;
    }
    // A bad number: the function throws, the object keeps its name.
    identity_fixture_t f;
    f.set("qx.privacy.name.show", "2");
    f.set("qx.privacy.name", "Ada");
    shown_identity_t identity(nullptr, f.store(), false, f.places);
    f.set("qx.privacy.name.show", "x");
    EXPECT_THROW(shown_name(f.store()), base::strconv_exception_t);
    identity.recompute();
    EXPECT_STREQ(identity.name().c_str(), "Ada");
}

TEST(shown_identity_t, the_picture_is_chosen_bounded_or_built_in) {
    const struct {
        const char* show;
        int32_t face_w, face_h;        // ~/.face; 0: none
        int32_t user_w, user_h;        // user.png; 0: none
        int32_t shown_w, shown_h;      // shown_picture; 0: none
        int32_t carried_w, carried_h;  // what the identity carries
    } cases[] = {
        {"0", 10, 10, 10, 10, 0, 0, 200, 200},        // hidden: built-in, none shown
        {"1", 40, 30, 0, 0, 40, 30, 40, 30},          // the desktop's picture
        {"1", 0, 0, 0, 0, 0, 0, 200, 200},            // none found: built-in
        {"2", 0, 0, 0, 0, 0, 0, 200, 200},            // no user.png: built-in
        {"2", 0, 0, 4000, 3000, 256, 192, 256, 192},  // scaled down, aspect kept
        {"2", 0, 0, 256, 100, 256, 100, 256, 100},    // small enough: as it is
    };
    for (const auto& c : cases) {
        identity_fixture_t f;
        if (c.face_w)
            f.picture_file(f.dir.file("home/.face"), c.face_w, c.face_h);
        if (c.user_w)
            f.picture_file(f.dir.file("user.png"), c.user_w, c.user_h);
        f.set("qx.privacy.image.show", c.show);
        base::ref_ptr_t<codec::image_t> shown = shown_picture(f.store(), f.places);
        if (c.shown_w) {
            ASSERT_TRUE(shown) << c.show;
            EXPECT_EQ(shown->width(), c.shown_w);
            EXPECT_EQ(shown->height(), c.shown_h);
        } else {
            EXPECT_FALSE(shown) << c.show;
        }
        shown_identity_t identity(nullptr, f.store(), true, f.places);
        base::ref_ptr_t<codec::image_t> carried = decoded(identity.picture());
        ASSERT_TRUE(carried) << c.show;
        EXPECT_EQ(carried->width(), c.carried_w) << c.show;
        EXPECT_EQ(carried->height(), c.carried_h) << c.show;

        shown_identity_t without(nullptr, f.store(), false, f.places);
        EXPECT_EQ(without.picture().size(), 0u);
    }
}

TEST(shown_identity_t, a_started_identity_recomputes_on_the_trigger_and_tells_once) {
    identity_fixture_t f;
    f.picture_file(f.dir.file("user.png"), 20, 20);
    f.set("qx.privacy.image.show", "2");
    counting_listener_t listener;
    shown_identity_t identity(&listener, f.store(), true, f.places);
    EXPECT_EQ(listener.calls, 0) << "not told before start";
    identity.start();
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(decoded(identity.picture())->width(), 20);

    // A new user.png is read when the trigger changes, not before.
    f.picture_file(f.dir.file("user.png"), 30, 20);
    EXPECT_EQ(decoded(identity.picture())->width(), 20);
    f.set("qx.privacy.trigger", "true");
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(decoded(identity.picture())->width(), 30);

    f.set("qx.vexnet.alias", "ada@home");
    EXPECT_EQ(listener.calls, 3);
    EXPECT_STREQ(identity.address_text().c_str(), "ada@home");
}

}  // namespace
}  // namespace account
