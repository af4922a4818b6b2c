// A message picture end to end: a real quenlix-relay serving a kind-2
// message that names its picture and the picture itself (--files),
// `quenlix --local-service` online at it and a GUI stand-in running the
// real message store: the store asks the service (IPC 0x3d), the service
// fetches the file through the relay into the store's thumbnail folder and
// tells the store (0x3e), and only then is the message delivered.
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

// Replaces the file whole, so the relay never reads half of it.
void put_message(const std::string& folder, uint32_t channel, const std::string& text) {
    const std::string path = folder + "/" + std::to_string(channel) + ".msg";
    ::test::write_file(path + ".new", text);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string picture_message(const char* id, const char* picture) {
    return std::string("id=") + id +
           "\nlanguage=en\nkind=2\ntitle=Look\ntext=A picture\ntitle_colour=1\ntext_colour=2\n"
           "extra_colour=3\nreport_flags=0\nvalidity=600\nwidth=4\nheight=4\npicture=" +
           picture + "\n";
}

// The paths below `root` that end with `tail`.
std::vector<std::string> found_below(const std::string& root, const std::string& tail) {
    std::vector<std::string> out;
    for (const std::string& p : ::test::tree_of(root))
        if (p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0)
            out.push_back(root + "/" + p);
    return out;
}

TEST(message_picture_two_services, the_named_picture_arrives_before_its_message) {
    ::test::temp_dir_t files;
    std::string picture(70000, '\0');  // more than four chunks
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = char(i * 29 + (i >> 7));
    ::test::write_file(files.file("pic.png"), picture);
    two_services_t world(false, false, false, "", "", 0, nullptr, "127.0.0.1", {},
                         {"--files", files.path()});
    ASSERT_TRUE(world.ready());
    put_message(world.messages_folder(), 104, picture_message("p1", "pic.png"));
    const std::string conf = world.a().home() + "/user.conf";
    ::test::write_file(conf, "");
    ::test::child_options_t o = world.a().options();
    o.error_file = world.a().home() + "/gui.stderr";
    line_child_t gui({::test::helper_path("account_standin"), "--user-conf", conf}, o);
    ASSERT_FALSE(gui.wait_for("connected").empty()) << gui.lines() << world.traces();
    gui.write_line("channel 104");
    EXPECT_EQ(gui.wait_for("on_message ", 2 * ::test::wait_ceiling_ms), "on_message 104 p1 1")
        << gui.lines() << world.traces() << ::test::read_file(o.error_file);
    const std::vector<std::string> got =
        found_below(world.a().home(), "msg_thumbnails/104/pic.png");
    ASSERT_EQ(got.size(), 1u) << [&] {
        std::string all;
        for (const std::string& p : ::test::tree_of(world.a().home()))
            all += p + "\n";
        return all;
    }() << world.traces();
    EXPECT_TRUE(::test::read_file(got[0]) == picture) << "the relay's bytes";
    struct stat st {};
    ASSERT_EQ(::stat(got[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(found_below(world.a().home(), ".pic.png.part").empty());

    // A name that climbs out of the folder is refused at once, and the
    // message it belongs to is never shown.
    ::test::write_file(files.file("x.png"), "outside");
    put_message(world.messages_folder(), 105, picture_message("p2", "../x.png"));
    gui.write_line("channel 105");
    EXPECT_TRUE(::test::wait_until([&] {
        return world.traces().find("asks for a picture outside its thumbnail folders") !=
               std::string::npos;
    })) << world.traces();
    EXPECT_TRUE(found_below(world.a().home(), "x.png").empty());
    EXPECT_EQ(gui.lines().find("on_message 105"), std::string::npos) << gui.lines();
}

}  // namespace
}  // namespace service::two
