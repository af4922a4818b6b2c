// tests/backend/clipboard_texts.h: clipboard texts as the viewer's
// clipboard monitor sends them (UTF-16 in a sync-flushed zlib stream) and
// as the viewer reads the backend's.
#pragma once

#include <string>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "prot/session_records.h"
#include "session/clipboard/clipboard.h"
#include "session/clipboard/clipboard_channel.h"

namespace session::test {

inline prot::clipboard_item_t viewer_text(const std::string& text) {
    const std::u16string units = clipboard::utf8_to_utf16(text).value_or(u"");
    const uint32_t size = uint32_t(units.size() * 2 + 2);
    base::prot::byte_buffer_t stream;
    {
        base::deflate_stream_t deflate(stream);
        deflate.write(units.c_str(), int32_t(size));
        deflate.flush();
    }
    prot::clipboard_item_t item;
    item.format = clipboard::clipboard_content_t::format_utf16;
    item.item_value = size;
    item.data = base::shared_buffer_t::from_bytes(stream.read_pointer(), stream.readable());
    return item;
}

// "<dropped>" for a text the viewer would drop.
inline std::string text_of(const prot::clipboard_item_t& item) {
    clipboard::clipboard_content_t content;
    content.format = item.format;
    content.size = item.item_value;
    content.data = base::prot::byte_buffer_t(item.data.size());
    if (item.data.size() != 0)
        content.data.append(item.data.data(), item.data.size());
    return clipboard::decode_text(content).value_or("<dropped>");
}

}  // namespace session::test
