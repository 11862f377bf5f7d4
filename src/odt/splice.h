#pragma once

// Emphasis spliced into an OpenDocument part as it stands in its bytes: each
// word's prefix wrapped in a text span that names one automatic style of
// ours (bold in all three script classes), added once; every other byte
// stays as it was.

#include "core/emphasis.h"
#include "core/errors.h"
#include "archive/zip_records.h"
#include "odt/ours.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::odt {

// Which part: content.xml (its office:text), styles.xml (its page headers
// and footers), or a flat file (both, in one document).
enum class Part { Content, Styles, Flat };

struct Spliced {
    std::string xml;
    std::int64_t words = 0;      // prefixes emphasised
    std::int64_t left_alone = 0; // paragraphs with fields or change marks, kept as they were
    Placement placement = Placement::None; // how our style went in (None: the part is as it was)
    std::size_t style_end = 0;             // where our style ends in `xml`
};

// The part `xml` with emphasis spliced in, our style named `style` (see
// free_style_name). Paragraphs (text:p, text:h) are read with their spans,
// links, bookmarks and soft page breaks transparent; spaces, tabs and line
// breaks separate words; notes, frames and text boxes hold paragraphs of
// their own. Paragraphs with fields or change marks are left alone and
// counted; index bodies, tracked changes, note citations, ruby text and
// annotations are not read. A part with nothing to emphasise comes back
// byte for byte, without our style, unless `keep_style` asks for the style
// all the same. Throws ConversionError for a part that is not UTF-8 XML,
// Cancelled when asked to stop.
Spliced splice(std::string_view xml, Part part, const Options& options, std::string_view style,
               const CancelPredicate& cancel = {}, bool keep_style = false);

// Where splice_into hands content.xml on as it is made: `stream` takes its
// bytes in chunks; `comment` gives the text that follows our style in the
// part (the record), once our style's placement is known and before any
// byte after it goes; `before` is the part the package holds now, to tell
// whether the new one is the same.
struct SpliceSink {
    PackStream& stream;
    std::function<std::string(Placement)> comment;
    std::string_view before;
};

// splice(xml, Part::Content, options, style, cancel, true), the new part
// (the comment after our style) handed on to `sink` as the scan goes.
// Where its bytes could not go out in order (our style's place changes
// after the body has begun, edits that would have to go back), nothing
// more is handed on and the part comes back whole, as splice gives it,
// with `streamed` false; `sink.stream` is then no longer of use.
struct SplicedInto : Spliced {
    bool streamed = false;
    std::size_t size = 0; // of the part handed on
    bool same = false;    // the part handed on is `sink.before`, byte for byte
};
SplicedInto splice_into(std::string_view xml, const Options& options, std::string_view style,
                        const CancelPredicate& cancel, SpliceSink& sink);

// A paragraph of the text body as read: its text (markup that separates
// words read as a space, fields as the text they show) and its heading
// level (1 to 6; 0 for a paragraph).
struct ReadParagraph {
    int level = 0;
    std::u32string text;
};

// The paragraphs of the document's text body (content.xml, or a flat file),
// in the order they open: a note's or a text box's after the paragraph
// that holds them. Index bodies, tracked changes, note citations, ruby text
// and annotations are not read.
std::vector<ReadParagraph> read_paragraphs(std::string_view xml, const CancelPredicate& cancel = {});

// Every style name the part declares (style:name of any element), and any
// attribute value that is a name of ours, declared or not.
std::set<std::string> style_names(std::string_view xml);

} // namespace vorlin::odt
