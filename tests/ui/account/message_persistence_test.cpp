// The saved forms of in-app messages: the "qx.msg.data" text and its
// picture files in a temporary data folder, the channel states, a hostile
// picture file.
#include "ui/account/message_persistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

const base::logger_t& test_logger() {
    static const base::logger_t logger("message_persistence_test");
    return logger;
}

ui::inapp_message_t text_message(uint32_t channel, const char* id) {
    ui::inapp_message_t m;
    m.channel = channel;
    m.id = id;
    m.language = "en";
    m.kind = ui::inapp_message_t::kind_text;
    m.title = "Title";
    m.text = "Text";
    m.title_color = m.text_color = m.extra_color = 1;
    m.expiry = 5000000;
    return m;
}

ui::inapp_message_t picture_message(uint32_t channel, const char* id, const char* bytes) {
    ui::inapp_message_t m = text_message(channel, id);
    m.kind = ui::inapp_message_t::kind_picture_text;
    m.extra_color = 0;  // only text messages carry it
    m.picture = base::shared_buffer_t::from_bytes(bytes, uint32_t(std::strlen(bytes)));
    return m;
}

off_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string thrown_by_read(const std::string& path) {
    try {
        (void)read_picture_file(path.c_str());
    } catch (const base::exception_t& e) {
        return e.message().c_str();
    }
    return "";
}

struct folder_fixture_t {
    ::test::temp_dir_t dir;
    base::string_t data = dir.path().c_str();
};

TEST(message_persistence, an_empty_table_saves_the_empty_text) {
    folder_fixture_t f;
    EXPECT_EQ(save_messages_text({}, "en", f.data, test_logger()), "");
    message_table_t table{{1, text_message(1, "keep")}};
    EXPECT_EQ(load_messages_text("", "en", f.data, table, test_logger()), load_outcome_t::nothing);
    EXPECT_EQ(table.size(), 1u) << "an empty value changes nothing";
}

TEST(message_persistence, messages_and_pictures_come_back) {
    folder_fixture_t f;
    message_table_t table{{7, text_message(7, "t1")},
                          {12, picture_message(12, "m1", "0123456789")}};
    const base::string_t text = save_messages_text(table, "de", f.data, test_logger());
    EXPECT_EQ(std::string(text.c_str()).rfind("version=5;de;", 0), 0u) << text.c_str();
    const std::string picture = f.dir.path() + "/msg_thumbnails/12/6d3100.png";
    EXPECT_EQ(file_size(picture), 10);
    struct stat st {};
    ASSERT_EQ(::stat((f.dir.path() + "/msg_thumbnails/12").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    message_table_t back;
    ASSERT_EQ(load_messages_text(text, "de", f.data, back, test_logger()), load_outcome_t::loaded);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[7].same_text_form(table[7]));
    EXPECT_TRUE(back[12].same_text_form(table[12]));
    EXPECT_EQ(back[12].picture.size(), 10u);

    // Saving again rewrites the file from its start.
    table[12].picture = base::shared_buffer_t::from_bytes("abc", 3);
    (void)save_messages_text(table, "de", f.data, test_logger());
    EXPECT_EQ(file_size(picture), 3);
}

// A store keeps what its last save built and reuses the lines of unchanged
// messages: after every kind of change the held save must give the very
// text a fresh one gives.
TEST(message_persistence, a_save_that_reuses_its_lines_gives_the_fresh_text) {
    folder_fixture_t f;
    message_table_t table{{3, text_message(3, "a")},
                          {7, text_message(7, "b")},
                          {12, picture_message(12, "p", "png")}};
    table[7].title = base::string_t::from_bytes("ab\0cd", 5);
    base::string_t language = "en";
    const std::string blocker = f.dir.path() + "/msg_thumbnails/12/7000.png";
    const struct {
        const char* step;
        std::function<void()> change;
        size_t lines;  // messages in the text
    } steps[] = {
        {"first save", [] {}, 3},
        {"nothing changed", [] {}, 3},
        {"an expiry", [&] { table[3].expiry += 1; }, 3},
        {"a byte after a zero byte of a title",
         [&] { table[7].title = base::string_t::from_bytes("ab\0ce", 5); }, 3},
        {"the language", [&] { language = "de"; }, 3},
        {"a parameter", [&] { (void)table[3].parameters.insert("k", "v"); }, 3},
        {"a channel gone", [&] { table.erase(7); }, 2},
        {"a channel added", [&] { table[9] = text_message(9, "c"); }, 3},
        {"a picture that cannot be written",
         [&] {
             // A folder where the picture file goes.
             (void)::unlink(blocker.c_str());
             ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
         },
         2},
        {"the picture written again", [&] { ASSERT_EQ(::rmdir(blocker.c_str()), 0); }, 3},
        {"every message gone", [&] { table.clear(); }, 0},
        {"one message again", [&] { table[3] = text_message(3, "a"); }, 1},
    };
    saved_text_t held;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        const base::string_t fresh = save_messages_text(table, language, f.data, test_logger());
        const base::string_t& again =
            save_messages_text(table, language, f.data, test_logger(), held);
        EXPECT_EQ(std::string(again.c_str(), again.length()),
                  std::string(fresh.c_str(), fresh.length()));
        const std::string text(fresh.c_str(), fresh.length());
        const size_t items =
            text.empty() ? 0 : size_t(std::count(text.begin(), text.end(), ';')) - 1;
        EXPECT_EQ(items, step.lines);
    }
}

TEST(message_persistence, what_is_loaded_depends_on_version_language_and_records) {
    folder_fixture_t f;
    const std::string a = text_message(3, "a").to_text().c_str();
    const std::string b = text_message(3, "b").to_text().c_str();
    const std::string lost = picture_message(4, "gone", "x").to_text().c_str();
    const struct {
        const char* name;
        std::string value;
        const char* language;
        load_outcome_t outcome;
        const char* id_of_3;  // "" when channel 3 holds nothing
        size_t count;
    } cases[] = {
        {"version alone, a language now", "version=5", "en", load_outcome_t::reset, "", 0},
        {"version alone, no language", "version=5", "", load_outcome_t::loaded, "", 0},
        {"version 4", "version=4;en;" + a, "en", load_outcome_t::reset, "", 0},
        {"no version", "en;" + a, "en", load_outcome_t::reset, "", 0},
        {"version in hex", "version=#5;en;" + a, "en", load_outcome_t::loaded, "a", 1},
        {"another language", "version=5;fr;" + a, "en", load_outcome_t::reset, "", 0},
        {"two for one channel", "version=5;en;" + a + ";" + b, "en", load_outcome_t::loaded, "b",
         1},
        {"a bad record and a lost picture", "version=5;en;junk;" + lost + ";" + a, "en",
         load_outcome_t::loaded, "a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        message_table_t table{{99, text_message(99, "old")}};
        EXPECT_EQ(load_messages_text(c.value.c_str(), c.language, f.data, table, test_logger()),
                  c.outcome);
        if (c.outcome != load_outcome_t::loaded)
            continue;
        EXPECT_EQ(table.size(), c.count);
        EXPECT_EQ(table.count(3) ? std::string(table[3].id.c_str()) : "", c.id_of_3);
    }
}

TEST(message_persistence, channel_states_skip_what_is_not_two_numbers) {
    const channel_states_t states = read_channel_states("3,2;;12,#1;x;5,a", test_logger());
    EXPECT_EQ(states, (channel_states_t{{3, 2}, {12, 1}}));
    EXPECT_EQ(read_channel_states("3,2;3,1;,,7,,0,", test_logger()),
              (channel_states_t{{3, 1}, {7, 0}}));
    EXPECT_EQ(channel_states_text(states), "3,2;12,1");
    EXPECT_EQ(channel_states_text({}), "");
}

TEST(message_persistence, picture_files_that_cannot_be_taken_are_refused) {
    folder_fixture_t f;
    const std::string empty = f.dir.file("empty.png");
    ::close(::open(empty.c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_EQ(thrown_by_read(empty), "Image file is empty (" + empty + ").");
    EXPECT_EQ(thrown_by_read(f.dir.file("missing.png")),
              "Could not open image file (" + f.dir.file("missing.png") + ").");
    // 100 MiB, sparse: refused from its size alone.
    const std::string huge = f.dir.file("huge.png");
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(100) << 20), 0);
    ::close(fd);
    EXPECT_NE(thrown_by_read(huge).find("larger than 8388608 bytes"), std::string::npos);
    // A link in place of a picture is not followed.
    const std::string link = f.dir.file("link.png");
    ASSERT_EQ(::symlink(empty.c_str(), link.c_str()), 0);
    EXPECT_EQ(thrown_by_read(link), "Could not open image file (" + link + ").");
}

// A store without a data folder of its own makes no picture folder: an
// empty or relative one would put it below the file system's root or the
// process's working folder.
TEST(message_persistence, pictures_need_an_absolute_data_folder) {
    for (const char* folder : {"", "relative"}) {
        SCOPED_TRACE(folder);
        std::string error;
        try {
            (void)message_thumbnail_folder(base::string_t(folder), 104);
        } catch (const base::exception_t& e) {
            error = e.message().c_str();
        }
        EXPECT_EQ(error, std::string("No data folder for message pictures (\"") + folder + "\").");
    }
    EXPECT_NE(::access("/msg_thumbnails", F_OK), 0);
    EXPECT_NE(::access("relative", F_OK), 0);
    folder_fixture_t f;
    const base::string_t made = message_thumbnail_folder(f.data, 104);
    EXPECT_EQ(std::string(made.c_str()), f.dir.path() + "/msg_thumbnails/104");
}

}  // namespace
}  // namespace account
