// A chunked download from the relay's file service over a real relay
// connection: several chunks arrive whole and in order, an unknown name
// and a file above the caller's limit end before any transfer opens.
#include <string>

#include <gtest/gtest.h>

#include "tests/relay/relay_conn_fixture.h"
#include "tests/support/temp_dir.h"
#include "vexnet/chunk_download.h"
#include "vexnet/relay_conn.h"

namespace relay {
namespace {

using test::conn_fixture_t;
using test::relay_runner_t;

class collect_t : public vexnet::chunk_listener_t {
public:
    void on_chunk(const base::shared_buffer_t& data) override {
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        ++chunks;
    }
    std::string bytes;
    int chunks = 0;
};

TEST(chunk_download_relay, a_file_of_several_chunks_arrives_whole) {
    ::test::temp_dir_t files;
    std::string content(service_desk_t::chunk_bytes * 2 + 1234, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 + (i >> 9));
    ::test::write_file(files.file("pic.png"), content);
    server_settings_t settings;
    settings.files_dir = files.path();
    relay_runner_t relay(settings);
    conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t) {
        struct case_t {
            const char* name;
            uint32_t limit;
            result_t expected;
            int chunks;
        } cases[] = {
            {"pic.png", 8u << 20, result_success, 3},
            {"missing.png", 0, vexnet_not_found, 0},
            {"pic.png", uint32_t(content.size() - 1), result_limit_exceeded, 0},
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " limit " << c.limit);
            collect_t got;
            vexnet::chunk_download_t d(f.conn.get());
            d.set_listener(&got);
            d.set_size_limit(c.limit);
            EXPECT_EQ(d.download(c.name, false), c.expected);
            EXPECT_EQ(got.chunks, c.chunks);
            if (c.expected == result_success) {
                EXPECT_TRUE(got.bytes == content);
            }
        }
    });
}

}  // namespace
}  // namespace relay
