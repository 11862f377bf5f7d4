#pragma once

// Word packages: the admission test, the reading of paragraph text and the
// preview text of Word and plain-text documents.

#include "core/limits.h"
#include "archive/xml.h"
#include "word/symbols.h"
#include "word/wordml.h"
#include "archive/admission.h"
#include "archive/zip.h"
#include "core/errors.h"

#include "core/emphasis.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorlin::docx {

using vorlin::check_cancel;

using vorlin::W;

// A Word package that cannot be read past the admission test.
inline constexpr const char* DAMAGED = "El DOCX está dañado, cifrado o no es compatible.";

inline constexpr std::string_view MAIN_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

// Whole-name match of word/(document|header\d*|footer\d*|footnotes|endnotes|comments)\.xml.
bool is_story(std::string_view entry_name);

// The name of the main document part, which the package relationship of
// type officeDocument names (word/document.xml, or another name such as
// word/document2.xml). Throws ArchiveError when it is missing.
std::string main_part(const ZipReader& archive);

// The parts whose text is emphasised: the main part, the headers, footers,
// notes and comments it relates to, wherever they lie, and every part
// is_story names.
std::unordered_set<std::string> story_parts(const ZipReader& archive);

// The parsed main document part. Throws ArchiveError when the package has
// none; its read and parse failures pass through. Our own results' parts
// may have grown to MAX_GROWN; a source's were bounded by its admission.
XmlTree read_document(const ZipReader& archive);

// Runs the admission tests in order: the ZIP layer's (admit_archive, with
// Word's sentences and precedence), then Word's own (required parts,
// macros and signatures, XML part sizes, main content type, main
// relationship); throws ConversionError at the first refusal. Archive and
// XML failures of the parts it reads pass through untranslated, and so
// does damage of the records (ArchiveError). A source's XML parts are
// bounded by MAX_XML; in one of our own results, the story parts emphasis
// grew by MAX_GROWN.
enum class Admission { source, result };
void validate_package(const ZipReader& archive, Admission admission = Admission::source);

// The same of the package at `source`, opened once: damage of its archive
// is Word's damaged sentence (DAMAGED). The admitted package is what the
// routes read and copy.
AdmittedPackage admit_package(const std::filesystem::path& source, Admission admission = Admission::source);

// The closest ancestor of `node` (never `node` itself) that is a w:p.
xmlNode* nearest_paragraph(const xmlNode* node);

// Every w:r below `p`, in document order, whose nearest paragraph is `p`.
std::vector<xmlNode*> paragraph_runs(const xmlNode* p);

// A w:br of type "page": the text route writes a form feed as one, and
// plain text shows one as a form feed.
bool is_page_break(const xmlNode* node);

// The plain text of paragraph `p`: text, symbols, tabs and breaks of its
// runs (a page break as a form feed).
std::u32string paragraph_text(const xmlNode* p, UnknownSymbols unknown = UnknownSymbols::kept);

// Every w:p below `root` (itself included), in document order; a nested
// paragraph follows the paragraph that holds it.
std::vector<xmlNode*> all_paragraphs(xmlNode* root);

// Word stores a text box (and other drawings) twice, in mc:AlternateContent:
// the drawing in mc:Choice and the legacy picture in mc:Fallback. A reader
// shows one: the choice. True for an mc:Fallback beside an mc:Choice.
bool is_unshown_fallback(const xmlNode* node);

// False for a node inside such a fallback.
bool is_shown(const xmlNode* node);

// The paragraphs of all_paragraphs that a reader shows: text is read and
// words are counted once, from the choice, where there is one.
std::vector<xmlNode*> shown_paragraphs(xmlNode* root);

// At most `limit` code points of the document's text (Word or UTF-8 text).
std::u32string read_preview(const std::filesystem::path& source, std::size_t limit = PREVIEW_LIMIT);

// Decodes a UTF-8 text file's bytes: one leading byte-order mark dropped,
// CR LF and lone CR turned into LF, at most `limit` code points. Throws the
// UTF-8 ConversionError on invalid input within that range.
std::u32string decode_text(std::string_view bytes, std::size_t limit);

// The emphasis transformation of a whole Word package is the face's
// emphasise (word/face.h).

// Transforms the bytes of one story part.
struct TransformedPart {
    std::string data;
    std::int64_t words = 0;
    std::int64_t skipped = 0; // paragraphs left alone for fields, revisions or content controls
};
// Paragraph by paragraph: each paragraph that no other holds is parsed
// alone; every byte outside the paragraphs emphasis changes stays as it was.
// `name` is the part's name in the package, for the message when it would
// grow past MAX_GROWN.
TransformedPart transform_xml(std::string_view data, const Options& options, const CancelPredicate& cancel = {},
                              std::string_view name = "word/document.xml");

// "El documento es demasiado extenso para añadir el énfasis en Word (la parte
// «NAME» superaría 64 MB)."
std::string too_long_message(std::string_view part);

// For each w:t of a run, one flag per code point of its text: set where
// emphasis falls.
using TextMasks = std::unordered_map<const xmlNode*, std::vector<bool>>;

// Replaces `run` in its parent by the runs its text masks call for, or
// leaves it alone when no flag of its text is set.
void split_run(xmlNode* run, const TextMasks& masks);

} // namespace vorlin::docx
