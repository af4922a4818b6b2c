#include "collab/installation_id.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "tests/support/temp_dir.h"

namespace collab {
namespace {

// A global folder with system.conf under the real layered store (the
// built-in defaults hold qx.inst.id empty, which must never count).
class installation_id_test : public testing::Test {
protected:
    void SetUp() override { open_store(); }

    void open_store() {
        store_ = std::make_unique<app::config_store_t>();
        const std::string& defaults = app::config_default_table();
        store_->add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        store_->add_file_layer(app::config_layer_system, dir_.file("system.conf").c_str());
    }
    std::string key_in_layer() const {
        base::string_t value;
        const base::config_store_t& store = *store_;
        if (!store.get_from(uint32_t(installation_id_layer), base::string_t(installation_id_key),
                            value, nullptr, nullptr))
            return "(absent)";
        return value.c_str();
    }
    void set_key(const char* value) {
        ASSERT_TRUE(store_->set(installation_id_layer, installation_id_key, value));
    }
    std::string iid() const { return dir_.file(".iid"); }
    base::string_t folder() const { return base::string_t(dir_.path().c_str()); }
    std::string get() { return installation_id_get(store_.get(), folder()).c_str(); }

    test::temp_dir_t dir_;
    std::unique_ptr<app::config_store_t> store_;
};

bool is_lower_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(installation_id_test, first_start_creates_and_stores_both_copies) {
    const std::string id = get();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(is_lower_hex(id)) << id;
    EXPECT_EQ(test::read_file(iid()), id + std::string(1, '\0'));  // 33 bytes
    EXPECT_EQ(key_in_layer(), id);
    EXPECT_NE(test::read_file(dir_.file("system.conf")).find(id), std::string::npos);

    // Stable across calls and across a new store over the same files.
    EXPECT_EQ(get(), id);
    open_store();
    EXPECT_EQ(get(), id);
    EXPECT_EQ(ensure_installation_id(store_.get(), folder()).c_str(), id);
}

TEST_F(installation_id_test, each_copy_restores_the_other) {
    const std::string id = get();
    // The file is gone: the key restores it.
    ASSERT_EQ(unlink(iid().c_str()), 0);
    EXPECT_EQ(get(), id);
    EXPECT_EQ(test::read_file(iid()), id + std::string(1, '\0'));
    // The key is gone: the file restores it.
    ASSERT_TRUE(store_->unset(installation_id_key));
    EXPECT_EQ(key_in_layer(), "(absent)");
    EXPECT_EQ(get(), id);
    EXPECT_EQ(key_in_layer(), id);
}

TEST_F(installation_id_test, a_readable_file_wins_whatever_it_holds) {
    struct case_t {
        const char* name;
        std::string file;
        std::string id;
    };
    const case_t cases[] = {
        {"text and NUL", std::string("0123abcd") + '\0', "0123abcd"},
        {"no NUL", "0123abcd", "0123abcd"},
        {"byte-order mark is dropped",
         "\xef\xbb\xbf"
         "0123abcd" +
             std::string(1, '\0'),
         "0123abcd"},
        {"a line end belongs to the identifier", "0123abcd\n", "0123abcd\n"},
        {"only one NUL is dropped", std::string("ab") + '\0' + '\0', std::string("ab") + '\0'},
        {"empty file: empty identifier", "", ""},
        {"only a NUL: empty identifier", std::string(1, '\0'), ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        set_key("feedfacefeedfacefeedfacefeedface");
        test::write_file(iid(), c.file);
        base::string_t read;
        ASSERT_TRUE(installation_id_file_read(base::string_t(iid().c_str()), read));
        EXPECT_EQ(std::string(read.c_str(), read.length()), c.id);
        const base::string_t got = installation_id_get(store_.get(), folder());
        EXPECT_EQ(std::string(got.c_str(), got.length()), c.id);
        // The key follows the file, the empty text included.
        if (c.id.find('\0') == std::string::npos && c.id.find('\n') == std::string::npos) {
            EXPECT_EQ(key_in_layer(), c.id);
        }
    }
}

TEST_F(installation_id_test, without_files_or_store_nothing_breaks) {
    // No global folder: every file step fails; the key still answers.
    set_key("00112233445566778899aabbccddeeff");
    EXPECT_EQ(std::string(installation_id_get(store_.get(), base::string_t()).c_str()),
              "00112233445566778899aabbccddeeff");
    // Neither folder nor store: a fresh identifier each time.
    const std::string a = installation_id_get(nullptr, base::string_t()).c_str();
    const std::string b = installation_id_get(nullptr, base::string_t()).c_str();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // No store: the file alone.
    const std::string id = installation_id_get(nullptr, folder()).c_str();
    EXPECT_EQ(std::string(installation_id_get(nullptr, folder()).c_str()), id);
    EXPECT_EQ(key_in_layer(), "00112233445566778899aabbccddeeff");
}

TEST_F(installation_id_test, an_unusable_file_falls_back_to_the_key) {
    // ".iid" is a folder: it neither reads nor writes.
    ASSERT_EQ(mkdir(iid().c_str(), 0700), 0);
    set_key("abababababababababababababababab");
    EXPECT_EQ(get(), "abababababababababababababababab");
    base::string_t read;
    EXPECT_FALSE(installation_id_file_read(base::string_t(iid().c_str()), read));
    EXPECT_FALSE(installation_id_file_write(base::string_t(iid().c_str()), "x"));
    EXPECT_FALSE(installation_id_file_read(base::string_t(), read));
    EXPECT_EQ(installation_id_path(base::string_t()), base::string_t());
}

TEST_F(installation_id_test, written_files_are_mode_0644) {
    const mode_t old = umask(022);
    (void)get();
    umask(old);
    struct stat info = {};
    ASSERT_EQ(stat(iid().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace collab
