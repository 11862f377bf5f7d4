#pragma once

// The markup of a content document as it stands in its bytes: a tokeniser
// for well-formed XML that keeps every token's place, so that emphasis can
// be spliced in between them, and the table that says what each XHTML
// element is to the reading of text.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace vorlin::epub {

enum class TokenKind { Declaration, Doctype, Comment, CData, Instruction, StartTag, EndTag, Text };

struct Token {
    TokenKind kind;
    std::size_t start; // byte offsets into the UTF-8 text, half open
    std::size_t end;
    bool empty_element = false; // a start tag closed by "/>"
};

// Splits `utf8` into tokens. Throws ConversionError(with_dtd) for a DOCTYPE
// with an internal subset and ConversionError(damaged) for markup that does
// not end. Nesting and names are the parser's to check.
std::vector<Token> tokenize(std::string_view utf8, const char* with_dtd, const char* damaged);
// The same, each token handed to `each` as it is found, so that a pass over
// a large document holds none of them.
void tokenize(std::string_view utf8, const char* with_dtd, const char* damaged,
              const std::function<void(const Token&)>& each);

// The qualified name of a start or end tag.
std::string_view tag_name(std::string_view utf8, const Token& token);

// What an element is to the text of the body, by its local name.
enum class ElementKind {
    Block,      // its text is a paragraph of its own (also every element not listed)
    Inline,     // transparent: a word may run through it
    Separator,  // stands between words (a line break, a picture)
    Plain,      // read but never emphasised, with all it holds; no word runs into or out of it
    PlainBlock, // the same, each of its lines a paragraph of its own (preformatted text)
    Skipped,    // not read, with all it holds
};
ElementKind element_kind(std::string_view local);

} // namespace vorlin::epub
