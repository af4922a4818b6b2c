#include "session/file_transfer/transfer_record.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace file_transfer {

namespace {

std::unique_ptr<file_entry_t> copy_of(const file_entry_t* entry) {
    return entry ? std::make_unique<file_entry_t>(*entry) : nullptr;
}

bool is_record_trimmed(char ch) { return ch == ' ' || ch == '\r' || ch == '\n' || ch == '"'; }

}  // namespace

file_transfer_t::file_transfer_t(int32_t kind, const base::clock_source_t* clock_source)
    : kind_(kind), clock_(true, clock_source) {}

file_transfer_t::~file_transfer_t() = default;

void file_transfer_t::write(base::prot::data_writer_t& writer) const {
    uint32_t bits = 0;
    if (current_)
        bits |= wire_current;
    if (existing_)
        bits |= wire_existing;
    if (first_)
        bits |= wire_first;
    if (last_)
        bits |= wire_last;
    writer.write_u32(bits);
    writer.write_u32(uint32_t(id_));
    writer.write_u64(total_bytes);
    writer.write_u64(done_bytes);
    writer.write_u32(files);
    writer.write_u32(folders);
    writer.write_u32(done_count);
    writer.write_u32(failed_count);
    writer.write_u32(elapsed_ms_);
    writer.write_u32(last_error);
    writer.write_u8(state_);
    for (const file_entry_t* entry : {current_.get(), existing_.get(), first_.get(), last_.get()})
        if (entry)
            entry->write(writer);
    writer.write_u32(uint32_t(kind_));
}

void file_transfer_t::read(base::prot::data_reader_t& reader) {
    uint32_t bits = 0;
    uint32_t id = 0;
    reader.read_u32(bits);
    reader.read_u32(id);
    reader.read_u64(total_bytes);
    reader.read_u64(done_bytes);
    reader.read_u32(files);
    reader.read_u32(folders);
    reader.read_u32(done_count);
    reader.read_u32(failed_count);
    reader.read_u32(elapsed_ms_);
    reader.read_u32(last_error);
    reader.read_u8(state_);
    id_ = int32_t(id);
    const std::pair<uint32_t, std::unique_ptr<file_entry_t>*> slots[] = {
        {wire_current, &current_},
        {wire_existing, &existing_},
        {wire_first, &first_},
        {wire_last, &last_},
    };
    for (const auto& [bit, slot] : slots) {
        if (!(bits & bit) || reader.failed())
            continue;
        auto entry = std::make_unique<file_entry_t>();
        entry->read(reader);
        if (!reader.failed())
            *slot = std::move(entry);
    }
    uint32_t kind = 0;
    reader.read_u32(kind);
    if (reader.failed())
        return;
    // The peer's download is this side's upload and the other way round.
    if (kind == job_download)
        kind_ = job_upload;
    else if (kind == job_upload)
        kind_ = job_download;
    else if (kind == job_delete)
        kind_ = job_delete;
}

void file_transfer_t::set_state(uint8_t state) {
    state_ = state;
    if (state != state_on_entry) {
        current_.reset();
        existing_.reset();
    }
}

void file_transfer_t::set_current(const file_entry_t& entry, const base::string_t& local_path) {
    current_ = std::make_unique<file_entry_t>(entry);
    existing_ = std::make_unique<file_entry_t>(local_path);
    (void)existing_->refresh(local_path);
    state_ = state_on_entry;
}

void file_transfer_t::set_current_only(const file_entry_t& entry) {
    current_ = std::make_unique<file_entry_t>(entry);
    state_ = state_on_entry;
}

void file_transfer_t::set_first(const file_entry_t& entry) {
    first_ = std::make_unique<file_entry_t>(entry);
}

void file_transfer_t::set_last(const file_entry_t& entry) {
    last_ = std::make_unique<file_entry_t>(entry);
}

void file_transfer_t::set_folder(const base::string_t& folder) {
    const char* text = folder.c_str();
    uint32_t begin = 0;
    uint32_t end = folder.length();
    while (begin < end && is_record_trimmed(text[begin]))
        ++begin;
    while (end > begin &&
           (is_record_trimmed(text[end - 1]) || text[end - 1] == '/' || text[end - 1] == '\\'))
        --end;
    folder_ = folder.substr(begin, int32_t(end - begin));
    folder_.replace_char('\\', '/');
}

void file_transfer_t::mark_elapsed() { elapsed_ms_ = uint32_t(clock_.now()); }

bool file_transfer_t::progress_due() {
    const uint32_t now = uint32_t(clock_.now());
    if (now - elapsed_ms_ < 100)
        return false;
    elapsed_ms_ = now;
    return true;
}

double file_transfer_t::progress() const {
    switch (kind_) {
    case job_download:
    case job_upload: return total_bytes == 0 ? 1.0 : double(done_bytes) / double(total_bytes);
    case job_delete: {
        const uint64_t entries = uint64_t(files) + folders;
        return entries == 0 ? 1.0 : double(done_count) / double(entries);
    }
    default: return 0.0;
    }
}

double file_transfer_t::rate() const {
    return elapsed_ms_ == 0 ? 0.0 : double(done_bytes) / (elapsed_ms_ / 1000.0);
}

void file_transfer_t::update_from(const file_transfer_t& other) {
    total_bytes = other.total_bytes;
    done_bytes = other.done_bytes;
    files = other.files;
    folders = other.folders;
    done_count = other.done_count;
    failed_count = other.failed_count;
    last_error = other.last_error;
    reserved = other.reserved;
    id_ = other.id_;
    elapsed_ms_ = other.elapsed_ms_;
    state_ = other.state_;
    if (folder_.empty())
        folder_ = other.folder_;
    current_ = copy_of(other.current_.get());
    existing_ = copy_of(other.existing_.get());
    first_ = copy_of(other.first_.get());
    last_ = copy_of(other.last_.get());
}

}  // namespace file_transfer
