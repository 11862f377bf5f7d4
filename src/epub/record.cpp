#include "epub/record.h"

#include "archive/xml.h"
#include "core/errors.h"
#include "core/limits.h"
#include "epub/book.h"
#include "epub/content.h"

#include <algorithm>
#include <charconv>

namespace vorlin::epub {
namespace {

constexpr std::string_view ROOT = "vorlin-reader";
constexpr std::string_view VERSION = "1";
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void damaged() { throw ConversionError(DAMAGED); }

std::string base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i) out += i <= n ? ALPHABET[group >> (18 - 6 * i) & 0x3F] : '=';
    }
    return out;
}

// Strict: the alphabet, padding only at the end, no other byte.
std::string unbase64(std::string_view text)
{
    if (text.size() % 4 != 0) damaged();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::uint32_t group = 0;
        std::size_t padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            std::size_t value = 0;
            if (c == '=' && at + 4 == text.size() && i >= 2) {
                ++padding;
            } else {
                value = ALPHABET.find(c);
                if (value == std::string_view::npos || padding > 0) damaged();
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        for (std::size_t i = 0; i < 3 - padding; ++i) out += static_cast<char>(group >> (16 - 8 * i) & 0xFF);
    }
    return out;
}

bool named(const xmlNode* node, std::string_view local)
{
    return is_element(node) && reinterpret_cast<const char*>(node->name) == local;
}

} // namespace

std::string write_record(const Record& record)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!-- Vorlin Reader: las negritas de lectura de este libro son los elementos "
                      "<b class=\"" + record.mark_class + "\">; «Quitar énfasis» devuelve el libro original. -->\n"
                      "<" + std::string(ROOT) + " version=\"" + std::string(VERSION) + "\" marks=\"" +
                      record.mark_class + "\">\n";
    if (record.mimetype) {
        const KeptMimetype& kept = *record.mimetype;
        out += "  <mimetype";
        if (kept.place)
            out += " place=\"" + std::to_string(*kept.place) + "\" central=\"" + base64(kept.central) +
                   "\" local=\"" + base64(kept.local) + "\"";
        out += "/>\n";
    }
    return out + "</" + std::string(ROOT) + ">\n";
}

Record read_record(std::string_view bytes)
{
    if (bytes.size() > MAX_RECORD) damaged();
    return reading_package(DAMAGED, [&] {
        const XmlTree tree = parse_xml(bytes);
        if (!named(tree.root, ROOT) || attribute(tree.root, "version") != std::string(VERSION)) damaged();
        Record record;
        record.mark_class = attribute(tree.root, "marks").value_or("");
        if (!is_mark_class(record.mark_class)) damaged();
        for (const xmlNode* child = tree.root->children; child; child = child->next) {
            if (!is_element(child)) continue;
            if (!named(child, "mimetype") || record.mimetype) damaged();
            KeptMimetype kept;
            if (const std::optional<std::string> place = attribute(child, "place")) {
                std::size_t value = 0;
                const auto [end, error] = std::from_chars(place->data(), place->data() + place->size(), value);
                if (error != std::errc() || end != place->data() + place->size() || value >= MAX_ENTRIES) damaged();
                kept.place = value;
                kept.central = unbase64(attribute(child, "central").value_or(""));
                kept.local = unbase64(attribute(child, "local").value_or(""));
                if (kept.central.empty() || kept.local.empty() ||
                    kept.central.size() + kept.local.size() > MAX_KEPT_MIMETYPE)
                    damaged();
            }
            record.mimetype = std::move(kept);
        }
        return record;
    });
}

} // namespace vorlin::epub
