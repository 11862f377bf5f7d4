#pragma once

// The OCR page cache: what the engine read on each page, kept for the rest
// of the desktop session so that converting a document again (another mode,
// other options) does not recognise its pages again. The runner makes and
// owns the session folder; the worker reads and writes its entries:
//
//   <temp>/vorlin-ocr-session-<random>/owner.json
//   <temp>/vorlin-ocr-session-<random>/<SHA-256 of the PDF>/<page>.json
//
// Entries from an earlier worker must still read, so the record form, the
// names and the limits below do not change lightly.

#include "core/pdf_models.h"
#include "core/work_folder.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::ocr {

// A cache record that does not have the read form.
class InvalidCacheRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A cache text that is not JSON at all (or not UTF-8).
class UnreadableCacheRecord : public InvalidCacheRecord {
public:
    using InvalidCacheRecord::InvalidCacheRecord;
};

// The OCR cache record of a page's words: ASCII JSON, ", " and ": "
// separators, floats in shortest round-trip form with a fractional part.
std::string write_cache_record(const std::vector<Word>& words);

// Reads a cache record; nothing when it is JSON null (no cached result).
// Throws UnreadableCacheRecord when the text is not JSON, and
// InvalidCacheRecord when the JSON is not a valid record.
std::optional<std::vector<Word>> read_cache_record(std::string_view text);

// The folder of one document's entries in the session: named by the digest
// of its bytes, so that a copy or a renamed file finds its pages and an
// edited one does not.
std::filesystem::path document_cache(const std::filesystem::path& session, std::string_view document);

// The entry of page `index` (from 0) of a document rendered at `dpi`:
// "<index>.json" at ANALYSIS_DPI, "<index>-<dpi>dpi.json" below it. A
// record's boxes are in the rendering's pixels, so the resolution belongs
// to the key.
std::filesystem::path cache_entry(const std::filesystem::path& document, int index, int dpi);

// The words of an entry, or nothing when there is no usable one: missing,
// over MAX_CACHE_ENTRY, unreadable, not JSON, or JSON null. A JSON value
// that is not a record throws InvalidCacheRecord.
std::optional<std::vector<Word>> read_cache_entry(const std::filesystem::path& entry);

// Stores the words as the entry (of a document folder inside the session),
// unless the record is over MAX_CACHE_ENTRY or the session's entries would
// pass MAX_CACHE_TOTAL: the cache only saves time, so a full one is not a
// failure. Throws when the entry cannot be written.
void write_cache_entry(const std::filesystem::path& entry, const std::vector<Word>& words);

// The program named in the owner marker of the session folders.
inline constexpr const char* SESSION_OWNER = "VorlinReader-OCR";

// A new session folder (vorlin-ocr-session-<random>) in `parent`, always
// with its owner marker, so that a later run can clean it away once this
// process has died; removed with every entry when the object goes. Throws
// when the folder cannot be made or marked.
class CacheSession {
public:
    explicit CacheSession(const std::filesystem::path& parent);

    const std::filesystem::path& path() const { return folder_.path(); }

private:
    WorkFolder folder_;
};

// Removes the session folders in `parent` left by ended processes of this
// host, however young; see remove_dead_folders.
void remove_dead_sessions(const std::filesystem::path& parent);

} // namespace vorlin::ocr
