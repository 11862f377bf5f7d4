#pragma once

// The invisible text layer's font: DejaVu Sans as a CID-keyed TrueType font
// with glyph ids as character codes, one object shared by every page of an
// output. The glyphs used are collected while pages are merged; finish()
// embeds the subset of just those glyphs, their widths and the map back to
// Unicode that makes the words searchable and copyable.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlin::pdf {

class InvisibleFont {
public:
    explicit InvisibleFont(QPDF& pdf);
    ~InvisibleFont();
    InvisibleFont(const InvisibleFont&) = delete;
    InvisibleFont& operator=(const InvisibleFont&) = delete;

    // Whether the font's character map gives the code point a glyph.
    bool supported(char32_t c) const;

    // Advance width of `text` at size 1 (no kerning); every character supported.
    double advance(std::u32string_view text) const;

    // The PDF string (hex, two bytes a glyph) that shows `text`, recording its glyphs.
    std::string encode(std::u32string_view text);

    // The Type0 font dictionary, an indirect object made on first use.
    QPDFObjectHandle font();

    // Embeds the subset, widths and Unicode map; nothing when the font was never used.
    void finish();

private:
    struct Face;
    QPDF& pdf_;
    std::unique_ptr<Face> face_;
    std::map<unsigned, char32_t> used_; // glyph id -> first code point shown with it
    QPDFObjectHandle font_, descendant_, descriptor_, file_, to_unicode_;
};

} // namespace vorlin::pdf
