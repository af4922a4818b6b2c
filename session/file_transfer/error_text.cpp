#include "session/file_transfer/error_text.h"

#include <iterator>

#include "base/text/translation.h"

namespace file_transfer {

namespace {

struct error_text_t {
    const char* key;
    const char* english;
};

constexpr error_text_t unknown = {"qx.file_manager.error.unknown", "Unspecified error."};

// By io code; null rows share the unknown text.
constexpr error_text_t texts[] = {
    {"qx.file_manager.error.ok", "No Error."},
    {"qx.file_manager.error.invalid_handle", "Invalid file handle."},
    {"qx.file_manager.error.no_such_directory", "Directory not found."},
    {"qx.file_manager.error.file_not_found", "File not found."},
    {"qx.file_manager.error.access_denied", "Access denied."},
    {"qx.file_manager.error.invalid_parameter", "Invalid parameter."},
    {"qx.file_manager.error.invalid_path", "Invalid path specified."},
    {"qx.file_manager.error.file_busy", "File is opened by another application."},
    {nullptr, nullptr},
    {"qx.file_manager.error.not_implemented", "Function not implemented."},
    {"qx.file_manager.error.already_exists", "A file with this name already exists."},
    {"qx.file_manager.error.end_of_file", "The end of the file was reached."},
    {nullptr, nullptr},
    {"qx.file_manager.error.dir_not_empty", "The directory is not empty."},
    {nullptr, nullptr},
    {"qx.file_manager.error.filename_too_long", "The file name is too long."},
    {"qx.file_manager.error.timed_out", "The remote computer stopped answering."},
};

const error_text_t& text_of(int32_t code) {
    if (code < 0 || code >= int32_t(std::size(texts)) || !texts[code].key)
        return unknown;
    return texts[code];
}

}  // namespace

const char* file_manager_error_key(int32_t code) { return text_of(code).key; }

const char* file_manager_error_english(int32_t code) { return text_of(code).english; }

base::string_t file_manager_error_text(const base::translation_table_t* table, int32_t code) {
    const error_text_t& text = text_of(code);
    if (table) {
        const base::string_t& translated = table->lookup(base::string_t(text.key));
        if (!translated.empty())
            return translated;
    }
    return base::string_t(text.english);
}

}  // namespace file_transfer
