// A peer's chat text on its way into the chat: cut to its bound at a
// character boundary and written to the peer's log file. Whatever the
// bytes, the kept text is a prefix of what came (plus the mark when cut),
// never splits a UTF-8 sequence at the cut, and the file gets exactly the
// line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/log/log.h"
#include "ui/session/chat_model.h"

namespace {

std::string folder;
app::config_store_t* store = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    char name[] = "/tmp/qx_chat_fuzz_XXXXXX";
    if (!mkdtemp(name))
        abort();
    folder = name;
    store = new app::config_store_t;  // lives until exit
    const std::string& defaults = app::config_default_table();
    (void)store->add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    (void)store->add_file_layer(app::config_layer_user, (folder + "/user.conf").c_str());
    if (!store->set_text(app::config_layer_user, ui::session::chat_log_t::mode_key, "2") ||
        !store->set_text(app::config_layer_user, ui::session::chat_log_t::folder_key,
                         folder.c_str()))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Texts travel as zero-ended strings: the text ends at the first zero.
    const void* zero = std::memchr(data, 0, size);
    const size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
    const std::string input(reinterpret_cast<const char*>(data), length);
    bool cut = false;
    const base::string_t kept = ui::session::chat_cut_text(input.c_str(), &cut);
    const std::string out = kept.c_str();
    const std::string mark = "\xE2\x80\xA6";
    if (!cut) {
        if (out != input)
            abort();
    } else {
        if (out.size() < mark.size() || out.compare(out.size() - mark.size(), mark.size(), mark))
            abort();
        const std::string body = out.substr(0, out.size() - mark.size());
        if (body.size() > ui::session::chat_max_text_bytes || input.compare(0, body.size(), body))
            abort();
        // The first byte left out starts a character.
        if ((static_cast<unsigned char>(input[body.size()]) & 0xC0) == 0x80 && !body.empty())
            abort();
    }
    ui::session::chat_log_t log(*store);
    log.append_line(42, "Peer", kept);
    const std::string path = folder + "/42.txt";
    std::ifstream in(path, std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    const std::string written = file.str();
    const std::string line = "Peer: " + out + "\n";
    if (written.size() < line.size() ||
        written.compare(written.size() - line.size(), line.size(), line))
        abort();
    (void)unlink(path.c_str());
    return 0;
}
