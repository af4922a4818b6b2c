// app/frontend/uri_launch.h: opening links, mail and files with the desktop's
// default application. Only http, https, file and mailto are ever opened:
// a link from a peer or a message must not reach another handler.
#pragma once

#include "base/text/string.h"

namespace base {
class uri_t;
}

namespace app {

// What opens an accepted URI. The default asks GIO for the desktop's
// default application (no launch context; a failure is logged only).
class uri_opener_t {
public:
    uri_opener_t();
    uri_opener_t(const uri_opener_t&) = delete;
    uri_opener_t& operator=(const uri_opener_t&) = delete;
    virtual ~uri_opener_t();

    virtual void open(const base::string_t& uri);
};

// Installs `opener` for every later launch (tests; null: the default);
// returns the previous one. Set before other threads launch.
uri_opener_t* set_uri_opener(uri_opener_t* opener);

// The scheme is http, https, file or mailto (any case) and the text holds
// no control byte or blank.
bool uri_acceptable(const base::string_t& uri);

// Opens `uri` unless uri_acceptable refuses it (logged). True when it was
// handed to the opener; what the desktop then does is not reported.
bool launch_uri(const base::string_t& uri);
bool launch_uri(const base::uri_t& uri);
// "mailto:<recipient>?subject=<subject>&body=<body>", each text
// percent-encoded so that '&', '?' or '#' in it stay text.
bool launch_mailto(const base::string_t& recipient, const base::string_t& subject,
                   const base::string_t& body);
// "file://" + the absolute path, percent-encoded; a relative path is
// refused. The folder variant logs the path first.
bool open_folder_uri(const base::string_t& path);
bool open_file_uri(const base::string_t& path);
bool open_with_default_app(const base::string_t& path);

}  // namespace app
