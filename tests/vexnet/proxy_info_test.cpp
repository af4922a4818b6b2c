#include "vexnet/proxy_info.h"

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

TEST(proxy_info_t, set_equality_text_and_wire_form) {
    proxy_info_t none;
    proxy_info_t no_port{"http", "10.1.1.1", 0, ""};
    proxy_info_t env{"http", "10.1.1.1", 8080, ""};
    proxy_info_t labelled{"socks", "proxy", 1080, "office"};
    EXPECT_FALSE(no_port.is_set());
    EXPECT_TRUE(no_port == none) << "records that are not set are equal";
    EXPECT_TRUE(env != none);
    EXPECT_STREQ(no_port.to_string().c_str(), "[none]");
    EXPECT_STREQ(env.to_string().c_str(), "10.1.1.1:8080 (http)");
    EXPECT_STREQ(labelled.to_string().c_str(), "proxy:1080 (socks) [office]");

    base::prot::byte_buffer_t wire;
    base::prot::data_writer_be_t w(wire);
    none.write(w);
    EXPECT_EQ(wire.readable(), 14u);
    for (uint32_t i = 0; i < wire.readable(); ++i)
        EXPECT_EQ(wire.read_pointer()[i], 0);
    wire.reset();
    labelled.write(w);
    base::prot::data_reader_be_t r(wire);
    proxy_info_t back;
    back.read(r);
    EXPECT_FALSE(r.failed());
    EXPECT_TRUE(back == labelled);
}

}  // namespace
}  // namespace vexnet
