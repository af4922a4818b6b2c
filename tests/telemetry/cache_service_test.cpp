// The cache service: its item files (digest and payload), the folders of
// each scope, the names it takes, the same object per name, the way a
// per-user service reaches global items, and its registration from the
// process's table and the framework's object storages.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/xxh32.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"
#include "quiver/apartment.h"
#include "quiver/runtime.h"
#include "telemetry/spine/cache_service.h"
#include "telemetry/spine/file_cache.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace telemetry {
namespace {

using quiver::iface_ptr_t;

base::shared_buffer_t bytes_of(const std::string& text) {
    return base::shared_buffer_t::from_bytes(text.data(), uint32_t(text.size()));
}

std::string text_of(const base::shared_buffer_t& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

std::string digest_bytes(const std::string& payload) {
    const uint32_t d = base::xxh32(payload.data(), payload.size(), 19);
    return std::string(reinterpret_cast<const char*>(&d), 4);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

uint32_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The item file: 4 digest bytes in host order, then the payload; what
// reads as nothing has no storage, an empty payload has storage.
TEST(file_cache, item_files_and_what_reads_back) {
    struct case_t {
        const char* what;
        // Set the file up (null: no file); then the write, if any.
        std::function<void(const std::string& path)> prepare;
        bool write;
        base::shared_buffer_t written;
        bool write_result;
        const char* file_after;  // null: no file
        bool read_storage;
        std::string read_bytes;
    };
    const std::string abc = "abc";
    const std::vector<case_t> cases = {
        {"bytes round trip", nullptr, true, bytes_of("hello"), true, "hello", true, "hello"},
        {"an empty buffer with storage", nullptr, true, base::shared_buffer_t::empty_buffer(), true,
         "", true, ""},
        {"a buffer without storage removes the file",
         [](const std::string& p) { ::test::write_file(p, digest_bytes("x") + "x"); }, true,
         base::shared_buffer_t(), true, nullptr, false, ""},
        {"a shorter write replaces the longer content",
         [](const std::string& p) { ::test::write_file(p, digest_bytes("long old") + "long old"); },
         true, bytes_of("new"), true, "new", true, "new"},
        {"a file others could read is closed to them",
         [](const std::string& p) {
             ::test::write_file(p, "old");
             chmod(p.c_str(), 0644);
         },
         true, bytes_of("secret"), true, "secret", true, "secret"},
        {"no file", nullptr, false, {}, false, nullptr, false, ""},
        {"a 3-byte file",
         [](const std::string& p) { ::test::write_file(p, "abc"); },
         false,
         {},
         false,
         "",
         false,
         ""},
        {"a digest alone",
         [](const std::string& p) { ::test::write_file(p, digest_bytes("")); },
         false,
         {},
         false,
         "",
         true,
         ""},
        {"one payload byte flipped",
         [](const std::string& p) { ::test::write_file(p, digest_bytes("hello") + "hellp"); },
         false,
         {},
         false,
         "",
         false,
         ""},
        {"one digest byte flipped",
         [](const std::string& p) {
             std::string d = digest_bytes("hello");
             d[3] = char(d[3] ^ 0x10);
             ::test::write_file(p, d + "hello");
         },
         false,
         {},
         false,
         "",
         false,
         ""},
        {"a folder at the path",
         [](const std::string& p) { mkdir(p.c_str(), 0700); },
         false,
         {},
         false,
         "",
         false,
         ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        ::test::temp_dir_t dir;
        iface_ptr_t<file_cache_t> item(new file_cache_t(1, dir.path().c_str(), "item"));
        const std::string path = dir.file("item.cache");
        EXPECT_EQ(item->path(), path.c_str());
        if (c.prepare)
            c.prepare(path);
        if (c.write) {
            EXPECT_EQ(item->cache_write(c.written), c.write_result);
            if (c.file_after) {
                EXPECT_EQ(::test::read_file(path), digest_bytes(c.file_after) + c.file_after);
                EXPECT_EQ(mode_of(path), 0600u) << "the service's user alone";
            } else {
                EXPECT_FALSE(exists(path));
            }
        }
        const base::shared_buffer_t read = item->cache_read();
        EXPECT_EQ(read.has_storage(), c.read_storage);
        EXPECT_EQ(text_of(read), c.read_bytes);
    }
}

TEST(file_cache, a_failed_write_leaves_no_file_and_clear_always_succeeds) {
    ::test::temp_dir_t dir;
    // The folder is gone: nothing can be created in it.
    iface_ptr_t<file_cache_t> lost(new file_cache_t(1, dir.file("gone").c_str(), "item"));
    EXPECT_FALSE(lost->cache_write(bytes_of("x")));
    EXPECT_FALSE(exists(dir.file("gone/item.cache")));
    EXPECT_TRUE(lost->cache_clear()) << "nothing to delete";

    iface_ptr_t<file_cache_t> item(new file_cache_t(0, (dir.path() + "/").c_str(), "item"));
    EXPECT_EQ(item->path(), dir.file("item.cache").c_str()) << "no second slash";
    ASSERT_TRUE(item->cache_write(bytes_of("x")));
    EXPECT_TRUE(item->cache_clear());
    EXPECT_FALSE(exists(dir.file("item.cache")));
    EXPECT_FALSE(item->cache_read().has_storage());
    EXPECT_EQ(item->cache_get_type(), 0);
    EXPECT_STREQ(item->cache_get_name().c_str(), "item");
}

TEST(file_cache, answers_its_own_interface_and_the_base_only) {
    iface_ptr_t<spine::i_cache_t> item(new file_cache_t(1, "/tmp", "item"));
    EXPECT_TRUE(quiver::query<quiver::i_base_t>(item));
    EXPECT_TRUE(quiver::query<spine::i_cache_t>(item));
    EXPECT_FALSE(quiver::query<spine::i_cache_service_t>(item));
}

class cache_service_test : public ::testing::Test {
protected:
    void TearDown() override {
        unregister_cache_service(-1);
        unregister_cache_service(1000);
    }
    cache_folders_t folders() const {
        return {(user.path() + "/data").c_str(), (global.path() + "/etc").c_str()};
    }
    iface_ptr_t<cache_service_t> make(int32_t scope, bool is_system) {
        return iface_ptr_t<cache_service_t>(new cache_service_t(scope, is_system, folders()));
    }
    static iface_ptr_t<spine::i_cache_service_t> as_service(const iface_ptr_t<cache_service_t>& s) {
        return iface_ptr_t<spine::i_cache_service_t>(s.peek());
    }

    ::test::temp_dir_t user, global;
};

TEST_F(cache_service_test, each_scope_makes_its_folder) {
    struct case_t {
        int32_t scope;
        bool is_system;
        std::string folder;  // "" : none
    } cases[] = {
        {0, false, user.path() + "/data/cache"},
        {0, true, user.path() + "/data/cache"},
        {1, true, global.path() + "/etc/cache"},
        {1, false, user.path() + "/data/global_cache"},
        {2, false, ""},
        {-1, true, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scope " << c.scope << " system " << c.is_system);
        iface_ptr_t<cache_service_t> s = make(c.scope, c.is_system);
        EXPECT_EQ(s->folder(), c.folder.c_str());
        if (c.folder.empty()) {
            EXPECT_FALSE(s->cache_open(c.scope, "a")) << "no folder, no items";
            continue;
        }
        EXPECT_EQ(mode_of(c.folder), 0700u);
        iface_ptr_t<spine::i_cache_t> item = s->cache_open(c.scope, "device-id");
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->cache_write(bytes_of("id")));
        EXPECT_EQ(::test::read_file(c.folder + "/device-id.cache"), digest_bytes("id") + "id");
    }
}

// A folder left open to others (an older version, by hand) is closed;
// one reached through a link is used as it is, never changed through it.
TEST_F(cache_service_test, an_existing_folder_is_closed_to_others) {
    const std::string folder = user.path() + "/data/global_cache";
    ASSERT_EQ(base::make_directories(folder.c_str()), base::io_ok);
    chmod(folder.c_str(), 0755);
    iface_ptr_t<cache_service_t> s = make(1, false);
    EXPECT_EQ(s->folder(), folder.c_str());
    EXPECT_EQ(mode_of(folder), 0700u);

    ::test::temp_dir_t elsewhere;
    chmod(elsewhere.path().c_str(), 0755);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (user.path() + "/data/cache").c_str()), 0);
    iface_ptr_t<cache_service_t> linked = make(0, false);
    EXPECT_EQ(linked->folder(), (user.path() + "/data/cache").c_str());
    EXPECT_EQ(mode_of(elsewhere.path()), 0755u);
}

TEST_F(cache_service_test, a_folder_that_cannot_be_made_registers_nothing) {
    // The data folder is a file.
    ::test::write_file(user.path() + "/data", "x");
    ::test::trace_capture_t trace;
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        cache_service_component_t component(false, folders());
        component.start();
        EXPECT_FALSE(component.service());
        EXPECT_FALSE(find_cache_service(-1));
        component.stop();
    });
    EXPECT_TRUE(trace.contains("cache service is not registered"));
}

TEST_F(cache_service_test, one_object_per_name_and_names_are_case_sensitive) {
    iface_ptr_t<cache_service_t> s = make(1, false);
    iface_ptr_t<spine::i_cache_t> a = s->cache_open(1, "Item");
    iface_ptr_t<spine::i_cache_t> b = s->cache_open(1, "Item");
    iface_ptr_t<spine::i_cache_t> c = s->cache_open(1, "item");
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a.peek(), b.peek());
    EXPECT_NE(a.peek(), c.peek());
    EXPECT_EQ(s->cache_open(7, "Item").peek(), a.peek()) << "an unknown type as the own scope";
    ASSERT_TRUE(a->cache_write(bytes_of("upper")));
    ASSERT_TRUE(c->cache_write(bytes_of("lower")));
    EXPECT_EQ(text_of(a->cache_read()), "upper");
    EXPECT_EQ(text_of(c->cache_read()), "lower");
    EXPECT_EQ(a->cache_get_type(), 1);
    EXPECT_STREQ(c->cache_get_name().c_str(), "item");
}

// Names reach the file system, so only plain file names are taken.
TEST_F(cache_service_test, names_that_are_no_plain_file_name_are_refused) {
    iface_ptr_t<cache_service_t> s = make(1, false);
    const std::vector<std::pair<base::string_t, bool>> names = {
        {"", false},
        {".", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {base::string_t::from_bytes("a\0b", 3), false},
        {base::string_t(std::string(200, 'n').c_str()), true},
        {base::string_t(std::string(201, 'n').c_str()), false},
        {"...", true},
        {".hidden", true},
        {"device-id", true},
    };
    for (const auto& [name, taken] : names) {
        SCOPED_TRACE(std::string(name.c_str()) + " of " + std::to_string(name.length()));
        iface_ptr_t<spine::i_cache_t> item = s->cache_open(1, name);
        EXPECT_EQ(bool(item), taken);
    }
    EXPECT_EQ(base::list_directory(s->folder()).count(), 2u) << "nothing created: . and ..";
    EXPECT_FALSE(exists(user.path() + "/data/escape.cache"));
}

TEST_F(cache_service_test, scopes_reach_each_other_only_from_user_to_global) {
    iface_ptr_t<cache_service_t> per_user = make(0, false);
    iface_ptr_t<cache_service_t> global_service = make(1, true);
    EXPECT_FALSE(per_user->cache_open(1, "shared")) << "no global service registered";
    ASSERT_TRUE(register_cache_service(-1, as_service(global_service)));
    iface_ptr_t<spine::i_cache_t> through_user = per_user->cache_open(1, "shared");
    ASSERT_TRUE(through_user);
    EXPECT_EQ(through_user.peek(), global_service->cache_open(1, "shared").peek());
    EXPECT_EQ(through_user->cache_get_type(), 1);
    EXPECT_FALSE(global_service->cache_open(0, "mine")) << "the global service has no users";
    EXPECT_EQ(per_user->cache_open(0, "mine")->cache_get_type(), 0);

    // A per-user service that was registered as the global one does not
    // ask itself in a loop.
    unregister_cache_service(-1);
    ASSERT_TRUE(register_cache_service(-1, as_service(per_user)));
    EXPECT_FALSE(per_user->cache_open(1, "shared"));
}

TEST_F(cache_service_test, registration_by_scope_in_the_table_and_the_storages) {
    iface_ptr_t<cache_service_t> global_service = make(1, false);
    iface_ptr_t<cache_service_t> per_user = make(0, false);
    // Without a runtime: the process's table only.
    EXPECT_FALSE(find_cache_service(-1));
    EXPECT_TRUE(register_cache_service(-1, as_service(global_service)));
    EXPECT_TRUE(register_cache_service(1000, as_service(per_user)));
    EXPECT_EQ(find_cache_service(-1).peek(), as_service(global_service).peek());
    EXPECT_EQ(find_cache_service(1000).peek(), as_service(per_user).peek());
    EXPECT_FALSE(find_cache_service(1001));
    unregister_cache_service(1000);
    EXPECT_FALSE(find_cache_service(1000));
    unregister_cache_service(-1);

    // With a runtime: its in-process storage holds it under the scope's
    // object ID; this runtime has no inter-process apartment, which the
    // result reports.
    quiver::runtime_guard_t runtime;
    auto local = quiver::query<quiver::i_inproc_apartment_t>(
        quiver::get_runtime()->get_inproc_object_storage());
    ASSERT_TRUE(local);
    EXPECT_FALSE(register_cache_service(1000, as_service(per_user)));
    const quiver::iid_t id = spine::cache_service_object_id(1000);
    EXPECT_EQ(id.first, spine::iid_cache_service.first + 1);
    EXPECT_EQ(id.second, spine::iid_cache_service.second + 1000);
    EXPECT_EQ(quiver::query<spine::i_cache_service_t>(local->get_object(id)).peek(),
              as_service(per_user).peek());
    EXPECT_FALSE(local->get_object(spine::cache_service_object_id(-1)));
    unregister_cache_service(1000);
    EXPECT_FALSE(local->get_object(id));
    EXPECT_FALSE(find_cache_service(1000));
}

// The service's component: the main fiber finds the global service as soon
// as the component started, its items persist across a restart, and the
// stop withdraws it.
TEST_F(cache_service_test, the_component_registers_the_global_service_until_it_stops) {
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        for (const char* life : {"first", "second"}) {
            SCOPED_TRACE(life);
            cache_service_component_t component(false, folders());
            component.start();
            iface_ptr_t<spine::i_cache_service_t> found = find_cache_service(-1);
            ASSERT_TRUE(found);
            iface_ptr_t<spine::i_cache_t> item = found->cache_open(1, "device-id");
            ASSERT_TRUE(item);
            if (std::string(life) == "first")
                EXPECT_TRUE(item->cache_write(bytes_of("identity")));
            else
                EXPECT_EQ(text_of(item->cache_read()), "identity");
            // Its fiber makes its own runtime and publishes the service
            // there too.
            ::test::run_one_pass();
            EXPECT_EQ(find_cache_service(-1).peek(), found.peek());
            component.stop();
            EXPECT_FALSE(find_cache_service(-1));
        }
    });
    EXPECT_EQ(::test::read_file(user.path() + "/data/global_cache/device-id.cache"),
              digest_bytes("identity") + "identity");
}

}  // namespace
}  // namespace telemetry
