#include "odt/record.h"

#include "archive/damage.h"
#include "archive/xml.h"
#include "core/errors.h"
#include "odt/package.h"

#include <array>

namespace vorlin::odt {
namespace {

// The comment holds no angle bracket, so that a reader that strips tags
// by pattern takes it out whole; its record is written as the attributes
// of an element, and read as one.
constexpr std::string_view OPENING = "<!-- Vorlin Reader: ";
constexpr std::string_view RECORD_NAME = "vorlin-reader";
constexpr std::string_view CLOSING = " -->";
// A record we write holds a few hundred bytes, and the entries it keeps.
constexpr std::size_t MAX_RECORD = MAX_KEEPING_RECORD;

constexpr std::array<std::string_view, 4> PLACEMENTS = {"none", "inside", "opened", "made"};

[[noreturn]] void damaged() { throw ConversionError(DAMAGED); }

std::string_view placement_name(Placement placement) { return PLACEMENTS.at(std::size_t(placement)); }

Placement placement_named(const std::optional<std::string>& name)
{
    for (std::size_t i = 0; i < PLACEMENTS.size(); ++i)
        if (name == PLACEMENTS[i]) return Placement(i);
    damaged();
}

} // namespace

std::string record_comment(const Record& record)
{
    std::string out = std::string(OPENING) + "las negritas de lectura son los text:span con el estilo " +
                      record.style + "; «Quitar énfasis» devuelve el documento original. " + std::string(RECORD_NAME) +
                      " version=\"1\" style=\"" + record.style + "\" content=\"" +
                      std::string(placement_name(record.content)) + "\" styles=\"" +
                      std::string(placement_name(record.styles)) + "\"";
    if (record.mimetype) out += " mimetype=\"kept\"" + kept_mimetype_attributes(*record.mimetype);
    if (record.source) out += " source=\"" + source_file_text(*record.source) + "\"";
    if (record.kept_content) out += " content-entry=\"" + kept_entry_text(*record.kept_content) + "\"";
    if (record.kept_styles) out += " styles-entry=\"" + kept_entry_text(*record.kept_styles) + "\"";
    return out + std::string(CLOSING);
}

std::optional<FoundRecord> find_record(std::string_view xml)
{
    const std::size_t begin = xml.find(OPENING);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t name = xml.find(std::string(RECORD_NAME) + " ", begin);
    const std::size_t close = xml.find(CLOSING, begin);
    if (name == std::string_view::npos || close == std::string_view::npos || name > close ||
        close - begin > MAX_RECORD)
        damaged();
    FoundRecord found;
    found.begin = begin;
    found.end = close + CLOSING.size();
    // One record in a part: another after it would stay in what undo gives.
    if (xml.find(OPENING, found.end) != std::string_view::npos) damaged();
    reading_package(DAMAGED, [&] {
        const std::string element = "<" + std::string(xml.substr(name, close - name)) + "/>";
        const XmlTree tree = parse_xml(element, MAX_RECORD);
        if (attribute(tree.root, "version") != "1") damaged();
        Record& record = found.record;
        record.style = attribute(tree.root, "style").value_or("");
        if (!is_our_style_name(record.style)) damaged();
        record.content = placement_named(attribute(tree.root, "content"));
        record.styles = placement_named(attribute(tree.root, "styles"));
        if (const std::optional<std::string> kept = attribute(tree.root, "mimetype")) {
            if (*kept != "kept") damaged();
            record.mimetype = read_kept_mimetype(tree.root, DAMAGED);
        }
        if (const std::optional<std::string> source = attribute(tree.root, "source"))
            record.source = read_source_file(*source, DAMAGED);
        if (const std::optional<std::string> kept = attribute(tree.root, "content-entry"))
            record.kept_content = read_kept_entry(*kept, DAMAGED);
        if (const std::optional<std::string> kept = attribute(tree.root, "styles-entry"))
            record.kept_styles = read_kept_entry(*kept, DAMAGED);
    });
    // Strict: only what we write, byte for byte.
    if (xml.substr(begin, found.end - begin) != record_comment(found.record)) damaged();
    return found;
}

} // namespace vorlin::odt
