#pragma once

// The reading of one decoded content stream (a page's, a form's, a tiling
// pattern's or a Type 3 glyph's) as qpdf decodes it, keeping none of it:
// its length, the resources it uses, and its inline images measured before
// PDFium would decode them.

#include <qpdf/Pipeline.hh>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace vorlin::pdf {

// What one content stream uses, read once from its decoded bytes: its
// length, and how many times it draws each named resource. A name is as the
// stream spells it, its #xx escapes decoded.
struct StreamUses {
    std::uint64_t bytes = 0;
    // `Do` of each XObject name, with the font selected where it is drawn
    // ("" while the stream has selected none: a form then shows text in the
    // font it was drawn with).
    std::map<std::pair<std::string, std::string>, std::uint64_t> xobjects;
    // Pattern names, once for every fill or stroke painted with them (scn,
    // SCN; what q saves Q restores).
    std::map<std::string, std::uint64_t> patterns;
    // The bytes of the strings shown in each font ("" as above): for the
    // simple fonts of Type 3, the glyphs drawn.
    std::map<std::string, std::uint64_t> glyphs;
    // Font names selected by Tf, and the one selected last ("" for none):
    // the next content stream of a page goes on in it.
    std::set<std::string> fonts;
    std::string last_font;

    // Whether drawing it draws anything through resources besides fonts'
    // outlines and images (a Type 3 glyph that does is drawn anew each time
    // it is shown).
    bool reaches() const { return !xobjects.empty() || !patterns.empty() || !glyphs.empty(); }
};

// Thrown by the scanner's write to stop decoding. qpdf may catch it, so the
// verdict is read from the scanner afterwards.
class ScanStopped : public std::runtime_error {
public:
    ScanStopped() : std::runtime_error("enough") {}
};

// Reads a content stream as it is decoded, in pieces cut anywhere. Each
// inline image is measured against MAX_INLINE_IMAGE as its dictionary
// declares it and as its data decodes: Flate data (the filter a bomb uses)
// is inflated here as PDFium does, up to the end of its own stream; data in
// the other filters qpdf decodes is taken up to its EI and decoded by qpdf.
// Stops, by throwing ScanStopped, once the stream passes MAX_PAGE_STREAM (it
// cannot fit any page) or an image passes its limit; what comes after is
// counted in `uses().bytes` only.
class ContentScanner : public Pipeline {
public:
    ContentScanner();
    ~ContentScanner() override;
    ContentScanner(const ContentScanner&) = delete;
    ContentScanner& operator=(const ContentScanner&) = delete;

    void write(unsigned char const* data, size_t length) override;
    void finish() override;

    StreamUses& uses();
    // Whether an inline image passed MAX_INLINE_IMAGE.
    bool image_too_large() const;

private:
    class Lexer;
    std::unique_ptr<Lexer> lexer_;
};

} // namespace vorlin::pdf
