#pragma once

// Tiny PDFs made for one test: pages with a content stream in Helvetica,
// optional images, rotation, page boxes, forms and protections.

#include <array>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlin::test {

struct FixturePage {
    std::array<double, 4> media_box{0, 0, 200, 100};
    std::optional<std::array<double, 4>> crop_box;
    int rotate = 0;
    // Content stream; /F1 is Helvetica, /F2 Helvetica-Bold, /Im1 a 2 x 2 grey
    // image, /Fm1 a form that holds /Im1 (nested `form_depth` levels deep).
    std::string content;
    int form_depth = 1;
    // Instead of the image, the innermost form draws this content.
    std::string form_content;
    // Each form draws the next twice, as /Fm1 and /Fm2 (2^depth drawings).
    bool form_twice = false;
    // A ToUnicode map for /F1 as `<code> <unicode>` pairs, e.g. "<41> <0003>".
    std::string f1_unicode;
    bool shared_resources = false; // resources inherited from the page tree
    // One square annotation for each, whose normal appearance draws it,
    // 40 pt a side from (105, 20), each 45 pt right of the one before.
    std::vector<std::string> annotations;
};

struct FixturePdf {
    std::vector<FixturePage> pages;
    bool encrypt = false;          // AES-256 with an empty user password
    std::string user_password;     // with encrypt: a password needed to open
    bool perms = false;            // a /Perms dictionary in the catalog
    bool signature_field = false;  // an empty /Sig form field
    bool text_field = false;       // an ordinary /Tx form field
    bool tagged = false;           // /MarkInfo << /Marked true >> and a small structure tree
    std::string fields;            // else: the form's /Fields array as PDF syntax
};

// The PDF as bytes.
std::string make_pdf(const FixturePdf& spec);

// A one-page PDF of `width` x `height` points showing `content`.
std::string page_pdf(const std::string& content, double width = 200, double height = 100);

// A one-page PDF of `width` x `height` points covered by one grey image of
// `pixels_x` x `pixels_y` whose pixels `grey` gives, row by row, compressed
// as it goes (so that images of tens of millions of pixels stay small).
std::string grey_image_pdf(int pixels_x, int pixels_y, const std::function<std::uint8_t(int, int)>& grey,
                           double width, double height);

// A PDF made of `objects` as written, numbered from 1 in order (the first is
// the catalog), with its cross-reference table and trailer: for input no PDF
// writer makes (numbers past any type, crafted graphs of resources).
std::string raw_pdf(const std::vector<std::string>& objects);

// A stream object: the dictionary's entries (without << >>) and its data,
// with its /Length.
std::string raw_stream(const std::string& entries, const std::string& data);

// A zlib stream of `length` zero bytes, about a thousandth of that in size,
// made in a blink (for decompression bombs).
std::string deflated_zeros(std::uint64_t length);

// Output of a command on a file ("{}" stands for the quoted file, else it is
// appended), standard error included.
std::string run_tool(std::string command, const std::filesystem::path& file);

} // namespace vorlin::test
