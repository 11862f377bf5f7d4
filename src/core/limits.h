#pragma once

// Every limit the program sets on what it reads, makes or waits for, once.
// Each guards the user's machine against a document (or a child process)
// that would otherwise take its memory, disk or time; the user messages that
// name them are written where they are enforced.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vorlin {

// --- every source -----------------------------------------------------------
// "32 MB": any source file, measured before it is read and again while read.
// (POSIX <limits.h> owns the macro MAX_INPUT.)
inline constexpr std::uint64_t MAX_INPUT_BYTES = 33'554'432;
// Code points of text the preview reads from a document.
inline constexpr std::size_t PREVIEW_LIMIT = 6'000;

// --- Word packages and text ----------------------------------------------------
// "128 MB": the sum of an archive's declared (unpacked) entry sizes.
inline constexpr std::uint64_t MAX_EXPANDED = 134'217'728;
// Entries of one archive; keeps the central directory small.
inline constexpr std::size_t MAX_ENTRIES = 10'000;
// "16 MB": one XML part read from a source.
inline constexpr std::size_t MAX_XML = 16'777'216;
// "64 MB": one story part as emphasis makes it grow (each split run carries
// a copy of its properties), in our own results; the 128 MB package limit
// still holds.
inline constexpr std::size_t MAX_GROWN = 67'108'864;
// Attributes (namespace declarations included) of one XML element: real
// documents use a few dozen; the parser compares them pairwise.
inline constexpr std::size_t MAX_ATTRIBUTES = 1'000;
// Emphasised words in one XML part of a Word package.
inline constexpr std::size_t MAX_WORDS = 100'000;
// Emphasised words in one XML part of an OpenDocument text: its spans are
// spliced into the part's bytes, eight bytes a tag, with no tree held.
inline constexpr std::size_t MAX_OFFICE_WORDS = 500'000;
// "32 MB": content.xml or styles.xml of an OpenDocument text of ours, as
// our spans made it grow from a source's MAX_XML: as large as the one XML
// part of a flat file (a source file's MAX_INPUT_BYTES), so that a text
// converts, or is refused, alike in either form. No part we would write
// larger is written; every part we write is admitted again, for undo and
// for a second conversion.
inline constexpr std::size_t MAX_GROWN_OFFICE = 33'554'432;
static_assert(MAX_GROWN_OFFICE <= MAX_INPUT_BYTES && MAX_GROWN_OFFICE >= MAX_XML);
// "1 MB": a .txt or .md source.
inline constexpr std::uint64_t MAX_TEXT_INPUT = 1'048'576;
// Bold runs the text-to-Word step writes.
inline constexpr std::size_t MAX_TEXT_WORDS = 100'000;

// --- EPUB books ---------------------------------------------------------------
// Documents in a book's reading order.
inline constexpr std::size_t MAX_SPINE = 20'000;
// "512 MB": the sum of the declared entry sizes of a book of ours. Its
// content documents grew with the emphasis, each up to MAX_GROWN (four times
// a source's MAX_XML); the whole may grow in the same proportion from the
// MAX_EXPANDED of its source.
inline constexpr std::uint64_t MAX_GROWN_BOOK = 4 * MAX_EXPANDED;

// Code points of one grapheme cluster the reading PDF lays out: line shaping
// slows down with the square of a cluster's length, and no script needs more.
inline constexpr std::size_t MAX_CLUSTER = 32;

// --- PDF jobs ---------------------------------------------------------------------
// The whole worker job, from start to report; the worker is killed after it.
inline constexpr std::chrono::seconds PDF_JOB_LIMIT{900};
// One page's own work in the worker (rendering, text layer, emphasis and
// merge; the OCR engine's passes have their own limits below).
inline constexpr std::chrono::seconds PAGE_LIMIT{120};
// The worker's address space (RLIMIT_AS, which the OCR engines it starts
// inherit, each for its own): about twice what the real documents of the shared
// corpus take at most on either route (the worker's peak address space 514
// MB and resident size 308 MB, an engine's 278 MB and 230 MB; measured by
// `pdf_routes_bench --memory`), so that a crafted PDF that makes it allocate
// without end fails the job instead of drawing the system's out-of-memory
// killer onto another program. Address space, not resident memory: thread
// stacks, PDFium's allocator and the engine's mappings reserve more than
// they touch.
inline constexpr std::uint64_t MAX_WORKER_MEMORY = 1ull << 30;
// The worker's report file, read back by the runner.
inline constexpr std::uintmax_t MAX_REPORT = 33'554'432;
// A session owner marker; anything larger is not ours.
inline constexpr std::uintmax_t MAX_MARKER = 1'024;
// Pages of a PDF source.
inline constexpr int MAX_PAGES = 500;
// Pages of one job that go through the OCR engine.
inline constexpr int MAX_OCR_PAGES = 50;
// Pixels of one page's analysis rendering (about 64 MB of RGB). A page that
// does not fit at 300 dpi is rendered at the highest resolution that fits,
// down to MIN_ANALYSIS_DPI (an A3 page at about 287 dpi, an A2 page at 203).
inline constexpr long MAX_PIXELS = 16'000'000;
inline constexpr int MIN_ANALYSIS_DPI = 100;
// The longest side of that rendering: images wider or taller than 32,767
// pixels are refused by the OCR engine and by Cairo; no document page is
// longer than 160 inches at 100 dpi.
inline constexpr int MAX_PAGE_SIDE = 16'000;
// Characters of the text collected over a whole PDF read as text (a
// preserved copy keeps no text: its pages bound it).
inline constexpr long MAX_CHARACTERS = 1'000'000;
// Characters of one page's text layer.
inline constexpr int MAX_PAGE_CHARACTERS = 100'000;
// Decoded content streams of one page, and of the whole document.
inline constexpr std::uint64_t MAX_PAGE_STREAM = 8'388'608;
inline constexpr std::uint64_t MAX_STREAMS = 67'108'864;
// Streams one page draws (forms, tiling patterns, Type 3 glyphs), counted
// each time its content, or the content of what it draws, uses them.
inline constexpr std::size_t MAX_DRAWN_STREAMS = 100'000;
// "64 MB": one inline image of a content stream, as its dictionary declares
// it (width x height x components x bits) and as its data decodes. PDFium
// decodes an inline image whole while it reads the content, before drawing.
inline constexpr std::uint64_t MAX_INLINE_IMAGE = 67'108'864;
// Nesting of form objects searched for images, and of what a page draws
// (forms, tiling patterns, Type 3 glyphs): a page that nests deeper is
// refused.
inline constexpr int MAX_FORM_DEPTH = 20;
// Pixels of one glyph's box that the ink coverage examines.
inline constexpr int MAX_GLYPH_AREA = 200'000;
// One page's OCR cache record, and all records of a session.
inline constexpr std::uintmax_t MAX_CACHE_ENTRY = 8'388'608;
inline constexpr std::uintmax_t MAX_CACHE_TOTAL = 67'108'864;

// --- the OCR engine and other child processes ---------------------------------
// The orientation pass and the recognition pass of one page image.
inline constexpr std::chrono::seconds ORIENTATION_LIMIT{20};
inline constexpr std::chrono::seconds RECOGNITION_LIMIT{90};
// The engine's hOCR output of one page.
inline constexpr std::size_t MAX_HOCR = 16'777'216;
// Standard output and error kept from a child process, each.
inline constexpr std::size_t MAX_CHILD_OUTPUT = 1 << 20;

} // namespace vorlin
