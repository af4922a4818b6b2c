#include "app/frontend/uri_launch.h"

#include <gio/gio.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/text/percent.h"
#include "base/text/uri.h"

namespace app {
namespace {

const base::logger_t& uri_launch_logger() {
    static const base::logger_t log("uri_launch");
    return log;
}

uri_opener_t& default_opener() {
    static uri_opener_t opener;
    return opener;
}

std::atomic<uri_opener_t*> installed{nullptr};

uri_opener_t& opener() {
    uri_opener_t* o = installed.load(std::memory_order_acquire);
    return o ? *o : default_opener();
}

// A refused text may come from a peer: it must not forge trace lines.
std::string printable(const base::string_t& text) {
    std::string out = text.c_str();
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

bool open_path(const base::string_t& path) {
    const base::string_t uri = base::file_uri(path);
    if (uri.empty()) {
        uri_launch_logger().warning("not opened: %s is not an absolute path",
                                    printable(path).c_str());
        return false;
    }
    return launch_uri(uri);
}

}  // namespace

uri_opener_t::uri_opener_t() = default;
uri_opener_t::~uri_opener_t() = default;

void uri_opener_t::open(const base::string_t& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        uri_launch_logger().warning("%s could not be opened: %s", uri.c_str(),
                                    error ? error->message : "no reason given");
        if (error)
            g_error_free(error);
    }
}

uri_opener_t* set_uri_opener(uri_opener_t* opener) {
    return installed.exchange(opener, std::memory_order_acq_rel);
}

bool uri_acceptable(const base::string_t& uri) {
    const std::string text = uri.c_str();
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return false;
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme)
        c = char(tolower(static_cast<unsigned char>(c)));
    if (scheme == "mailto")
        return colon + 1 < text.size();
    // The other schemes need an authority part: "http:foo" is no link.
    return (scheme == "http" || scheme == "https" || scheme == "file") &&
           text.compare(colon, 3, "://") == 0;
}

bool launch_uri(const base::string_t& uri) {
    if (!uri_acceptable(uri)) {
        uri_launch_logger().warning("not opened: %s is not a link this program opens",
                                    printable(uri).c_str());
        return false;
    }
    opener().open(uri);
    return true;
}

bool launch_uri(const base::uri_t& uri) {
    base::string_t text;
    try {
        text = uri.to_string("/");
    } catch (const base::exception_t&) {
        uri_launch_logger().warning("not opened: the link has no scheme");
        return false;
    }
    return launch_uri(text);
}

bool launch_mailto(const base::string_t& recipient, const base::string_t& subject,
                   const base::string_t& body) {
    // '@' and ',' (several recipients) keep their meaning in the address.
    const std::string text =
        "mailto:" + base::percent_encode_unreserved(recipient.c_str(), "@,+") +
        "?subject=" + base::percent_encode_unreserved(subject.c_str(), nullptr) +
        "&body=" + base::percent_encode_unreserved(body.c_str(), nullptr);
    return launch_uri(base::string_t(text.c_str()));
}

bool open_folder_uri(const base::string_t& path) {
    uri_launch_logger().info("opening the folder %s", path.c_str());
    return open_path(path);
}

bool open_file_uri(const base::string_t& path) { return open_path(path); }

bool open_with_default_app(const base::string_t& path) { return open_path(path); }

}  // namespace app
