#pragma once

// The conversion service: the single way in which a document becomes a
// result. Admits source and target, works in a private folder beside the
// target, and publishes by hard link so that no file is ever replaced.

#include "core/limits.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/emphasis.h"
#include "core/reading_style.h"
#include "core/states.h"
#include "service/pdf_job_runner.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlin {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 7> INPUTS{".docx", ".epub", ".odt", ".fodt", ".pdf", ".txt", ".md"};
// An .epub result is made from an .epub source only; an OpenDocument result
// from a source of the same kind (package or flat file).
inline constexpr std::array<std::string_view, 7> OUTPUTS{".docx", ".epub", ".odt", ".fodt", ".pdf", ".html", ".txt"};
inline constexpr std::string_view ORIGINAL = ".original";
// The choice that takes our emphasis out of books and OpenDocument texts
// (see remove_emphasis): results keep their format, named
// `<stem>_sin_enfasis.epub` and so on.
inline constexpr std::string_view WITHOUT_EMPHASIS = ".sin-enfasis";
inline const Options DEFAULT_OPTIONS{};


// The target's name is taken: found at admission, or taken by another
// program while the conversion ran. Where a folder was named (a batch), the
// next free name is tried instead; where the user named the file, this is
// the refusal.
class TargetTaken : public ConversionError {
public:
    using ConversionError::ConversionError;
};

// How PDF sources are handled (passed on to the PDF routes only), and how
// the outputs we lay out ourselves look (the HTML page, the reading PDF).
struct ConversionSettings {
    PdfMode pdf_mode = PdfMode::Preserve;
    OcrPolicy ocr = OcrPolicy::Auto;
    ReadingStyle look{};
};

struct Result {
    fs::path source;
    fs::path target;
    std::int64_t words = 0;
    std::vector<std::string> warnings;
    ResultState state = ResultState::Ok;
    int pages = 0;     // a PDF source's pages read
    int ocr_pages = 0; // of which recognised by OCR
};

struct BatchResult {
    std::vector<Result> completed;
    std::vector<std::pair<fs::path, std::string>> errors; // source as given, message
    bool cancelled = false;
};

// The label of a result state in the conversion summary: "Convertido",
// "Convertido con avisos", "Énfasis parcial" or "Sin énfasis aplicable".
std::string state_label(ResultState state);

// The admitted suffixes as a sentence lists them, from INPUTS:
// ".docx, .epub, .odt, .fodt, .pdf, .txt o .md".
std::string admitted_inputs();

// The admitted source: absolute, links resolved, an existing regular file
// with an admitted suffix, at most 32 MB. A source that is not there is
// refused as missing, not as of the wrong type.
fs::path validate_source(const fs::path& source);

// The target suffix for `source` when the user chose `extension`; ".original"
// keeps ".pdf", ".docx", ".epub", ".odt" and ".fodt" and gives ".docx" for
// everything else.
std::string output_extension(const fs::path& source, std::string_view extension);

// `<stem>_vorlin<extension>` in `folder`, or `<stem>_vorlin_N<extension>`
// with N = 2, 3, … for the first name under which nothing exists and that
// no run claims (`<stem>_sin_enfasis.epub` and so on for WITHOUT_EMPHASIS).
fs::path available_target(const fs::path& folder, const fs::path& source, std::string_view extension);

// The name first proposed for the result of `source` in `folder` when the
// user chose `extension` (".original" included): `<stem>_vorlin<suffix>`.
fs::path proposed_target(const fs::path& source, const fs::path& folder, std::string_view extension);

// The preview of a document: at most PREVIEW_LIMIT code points of its text,
// a PDF's read by a worker with the OCR policy `ocr`, page by page: `pages`
// hears of each page done, with the text of the pages done so far.
std::u32string read_preview(const fs::path& source, OcrPolicy ocr = OcrPolicy::Auto,
                            const CancelPredicate& cancel = {}, const ProgressCallback& progress = {},
                            const PagesCallback& pages = {});

// Makes `output` appear as `target`, which must not exist: never replaces a
// file, never leaves a half-written target. A hard link first; where the
// file system has none (FAT and exFAT sticks, SMB shares, many FUSE mounts),
// a rename that refuses to replace; where that is refused too, a copy into
// a target created exclusively, flushed to disk, removed on any failure.
// Throws ConversionError naming the cause, or Cancelled before the target
// is complete.
void publish(const fs::path& output, const fs::path& target, const CancelPredicate& cancel = {});

// A name claimed for a result in a folder the user named (`-d`, a batch):
// taken the moment it is chosen, so that runs into one folder at once never
// want the same name. The claim is a hidden file beside the name (see
// claim_file_name), made exclusively and whole, holding its work folder's
// name; a name is free for us while neither it nor its claim exists. The result is published under the name, never
// replacing anything, and the claim goes; a claim given up (a failed or
// cancelled conversion) goes too, and one left by a killed run goes with
// that run's work folder (see remove_dead_folders).
class ClaimedName {
public:
    // Claims `target` for the work folder `work` (beside it); nothing when
    // the name or its claim is taken already. Throws ConversionError when the
    // folder refuses the claim.
    static std::optional<ClaimedName> take(const fs::path& work, const fs::path& target);

    ClaimedName(ClaimedName&& other) noexcept;
    ClaimedName& operator=(ClaimedName&&) = delete;
    ClaimedName(const ClaimedName&) = delete;
    ~ClaimedName();

    const fs::path& target() const { return target_; }

    // Makes `output` appear under the claimed name (as publish does) and
    // lets the claim go. Throws TargetTaken when another program took the
    // name meanwhile, ConversionError naming the cause, or Cancelled.
    void publish(const fs::path& output, const CancelPredicate& cancel = {});

private:
    ClaimedName(fs::path target, fs::path claim, std::string token)
        : target_(std::move(target)), claim_(std::move(claim)), token_(std::move(token))
    {
    }
    void release() noexcept;

    fs::path target_;
    fs::path claim_;
    std::string token_; // what the claim file holds: our work folder's name
    bool released_ = false;
};

// The hidden name of the claim on `name` in the same folder:
// ".vorlin-claim-" and a hash of the name (short whatever the name's
// length; the same in every process and on every machine).
std::string claim_file_name(const std::string& name);

// The system calls of publication; tests replace them to fail a step on
// purpose. Each answers like the call it stands for (-1 and errno).
struct PublishCalls {
    std::function<int(const char* from, const char* to)> link;
    std::function<int(const char* from, const char* to)> rename_noreplace;
    std::function<long(int fd, const void* data, std::size_t size)> write;
};
PublishCalls& publish_calls();

Result convert(const fs::path& source, const fs::path& target, const Options& options = DEFAULT_OPTIONS,
               const CancelPredicate& cancel = {}, const ProgressCallback& progress = {},
               const ConversionSettings& pdf = {});

// Takes our emphasis out of a book or an OpenDocument text we made (.epub
// to .epub, .odt to .odt, .fodt to .fodt): the result's entries are the
// source's before conversion, byte for byte.
Result remove_emphasis(const fs::path& source, const fs::path& target, const CancelPredicate& cancel = {},
                       const ProgressCallback& progress = {});

// What killed runs left: OCR session and PDF job folders of ended owners
// in the temporary folder, and work folders of ended conversions in
// `destination`. Called when a program starts; never fails.
void remove_leftovers(const fs::path& destination);

// One document of a batch: its result under a free name in `folder` (see
// available_target), claimed the moment it is chosen: converted for
// `extension` (".original" included, see output_extension), or its emphasis
// taken out for WITHOUT_EMPHASIS. Throws as convert does.
Result convert_into(const fs::path& source, const fs::path& folder, std::string_view extension,
                    const Options& options = DEFAULT_OPTIONS, const CancelPredicate& cancel = {},
                    const ProgressCallback& progress = {}, const ConversionSettings& pdf = {});

// The documents of `sources` one after another into `folder` (see
// run_batch in service/batch.h, which this runs with one worker): each
// failure recorded against its document, the batch stopped by `cancel`.
// `progress` hears the share of the whole.
BatchResult convert_batch(const std::vector<fs::path>& sources, const fs::path& folder,
                          std::string_view extension = ".docx", const Options& options = DEFAULT_OPTIONS,
                          const CancelPredicate& cancel = {}, const ProgressCallback& progress = {},
                          const ConversionSettings& pdf = {});

} // namespace vorlin
