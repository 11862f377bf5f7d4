#include "word/docx.h"
#include "archive/admission.h"
#include "archive/zip_records.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_set>

namespace vorlin::docx {
namespace {

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view skip_digits(std::string_view s)
{
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') s.remove_prefix(1);
    return s;
}

XmlTree parse_entry(const ZipReader& archive, std::string_view name)
{
    return parse_xml(archive.read(*archive.find(name)));
}

void refuse(const char* message) { throw ConversionError(message); }

constexpr std::string_view RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The part a relationship's internal target names, as an entry name (see
// entry_name). Nothing when it is not a plain path.
std::optional<std::string> resolve_target(std::string_view folder, std::string_view target)
{
    if (target.find_first_of("?#:\\") != std::string_view::npos) return std::nullopt;
    return entry_name(folder, target);
}

// The internal targets of `rels` (a relationships part of `source`, the
// empty name for the package) whose type ends in one of `types`.
std::vector<std::string> related(const ZipReader& archive, std::string_view source,
                                 std::initializer_list<std::string_view> types)
{
    const std::size_t slash = source.rfind('/');
    const std::string folder(slash == std::string_view::npos ? "" : source.substr(0, slash + 1));
    const std::string rels = folder + "_rels/" +
                             std::string(slash == std::string_view::npos ? source : source.substr(slash + 1)) + ".rels";
    const ZipEntry* entry = archive.find(rels);
    std::vector<std::string> targets;
    if (!entry) return targets;
    const XmlTree tree = parse_xml(archive.read(*entry));
    for (const xmlNode* child = tree.root->children; child; child = child->next) {
        if (!is_element(child)) continue;
        const auto type = attribute(child, "Type");
        const auto target = attribute(child, "Target");
        if (!type || !target || attribute(child, "TargetMode").value_or("") == "External") continue;
        const bool wanted = std::any_of(types.begin(), types.end(), [&](std::string_view t) {
            return *type == std::string(RELATIONSHIPS) + std::string(t);
        });
        if (!wanted) continue;
        if (auto name = resolve_target(folder, *target)) targets.push_back(std::move(*name));
    }
    return targets;
}

// Finds the package's officeDocument relationship; nothing when it is absent,
// external or leaves the package.
std::optional<std::string> main_relationship(const ZipReader& archive)
{
    const XmlTree rels = parse_entry(archive, "_rels/.rels");
    for (const xmlNode* child = rels.root->children; child; child = child->next) {
        if (!is_element(child)) continue;
        const auto type = attribute(child, "Type");
        const auto target = attribute(child, "Target");
        if (!type || !ends_with(*type, "/officeDocument") || !target) continue;
        if (attribute(child, "TargetMode").value_or("") == "External") continue;
        if (auto name = resolve_target("", *target)) return name;
    }
    return std::nullopt;
}

} // namespace

bool is_story(std::string_view name)
{
    constexpr std::string_view folder = "word/";
    constexpr std::string_view suffix = ".xml";
    if (name.substr(0, folder.size()) != folder || !ends_with(name, suffix)) return false;
    const std::string_view stem = name.substr(folder.size(), name.size() - folder.size() - suffix.size());
    if (stem == "document" || stem == "footnotes" || stem == "endnotes" || stem == "comments") return true;
    for (std::string_view prefix : {std::string_view("header"), std::string_view("footer")})
        if (stem.substr(0, prefix.size()) == prefix && skip_digits(stem.substr(prefix.size())).empty()) return true;
    return false;
}

namespace {

constexpr const char* INVALID = "El archivo no es un documento DOCX válido.";
constexpr const char* COMPLEX = "Paquete DOCX demasiado complejo o con entradas duplicadas.";

// The ZIP layer as Word packages have it: a repeated name refused with the
// entry count, the unpacked size before encryption; a name that leaves the
// folder is no part name.
const PackageRules& word_rules()
{
    static const PackageRules rules{
        .too_many = COMPLEX,
        .duplicate = COMPLEX,
        .encrypted = "No se admiten documentos cifrados.",
        .damaged = DAMAGED,
        .outside = INVALID,
        .unpacked = UnpackedBudget{MAX_EXPANDED, "El documento descomprimido supera el límite de 128 MB."},
        .precedence = Precedence::names_first,
    };
    return rules;
}

// The parts every package has and the main part the package relationship
// names. A relationship that cannot be read is left to
// refuse_without_main_relationship, in its turn.
void refuse_missing_parts(const ZipReader& archive, const std::unordered_set<std::string_view>& names)
{
    for (std::string_view required : {"[Content_Types].xml", "_rels/.rels"})
        if (!names.contains(required)) refuse(INVALID);
    std::optional<std::string> main;
    try {
        main = main_relationship(archive);
    } catch (const PackageDamage&) {
    } catch (const Cancelled&) {
        throw;
    } catch (const ConversionError&) {
    }
    if (main && !names.contains(*main)) refuse(INVALID);
}

void refuse_macros_and_signatures(const std::vector<ZipEntry>& entries)
{
    for (const ZipEntry& entry : entries) {
        if (ascii_lower(entry.name).find("vbaproject") != std::string::npos ||
            entry.name.starts_with("_xmlsignatures/"))
            refuse("No se admiten documentos con macros o firmas digitales.");
    }
}

// On the declared sizes; our own results' story parts grow with emphasis
// up to MAX_GROWN.
void refuse_large_xml_parts(const ZipReader& archive, Admission admission)
{
    std::unordered_set<std::string> grown;
    if (admission == Admission::result) grown = story_parts(archive);
    for (const ZipEntry& entry : archive.entries()) {
        if (!ends_with(entry.name, ".xml") && !ends_with(entry.name, ".rels")) continue;
        if (grown.contains(entry.name) ? entry.size > MAX_GROWN : entry.size > MAX_XML)
            refuse(grown.contains(entry.name) ? "Una parte XML supera el límite de 64 MB."
                                              : "Una parte XML supera el límite de 16 MB.");
    }
}

void refuse_other_main_content_type(const ZipReader& archive)
{
    const XmlTree types = parse_entry(archive, "[Content_Types].xml");
    for (const xmlNode* child = types.root->children; child; child = child->next)
        if (is_element(child) && attribute(child, "ContentType").value_or("") == MAIN_CONTENT_TYPE) return;
    refuse("Se requiere un DOCX estándar sin macros (OOXML transicional).");
}

void refuse_without_main_relationship(const ZipReader& archive, const std::unordered_set<std::string_view>& names)
{
    const std::optional<std::string> main = main_relationship(archive);
    if (!main) refuse("El paquete DOCX no contiene una relación válida al documento principal.");
    if (!names.contains(*main)) refuse(INVALID);
}

// Word's own checks, after the ZIP layer's, in the order their refusals
// take precedence.
void refuse_as_word(const ZipReader& archive, Admission admission)
{
    const auto& entries = archive.entries();
    std::unordered_set<std::string_view> names;
    names.reserve(entries.size());
    for (const ZipEntry& entry : entries) names.insert(entry.name);
    refuse_missing_parts(archive, names);
    refuse_macros_and_signatures(entries);
    refuse_large_xml_parts(archive, admission);
    refuse_other_main_content_type(archive);
    refuse_without_main_relationship(archive, names);
}

} // namespace

void validate_package(const ZipReader& archive, Admission admission)
{
    refuse_entries(archive, word_rules());
    // The records themselves, before any entry is read: records that point
    // into each other (the shape of overlapping-entry bombs) or outside the
    // archive are damage (ArchiveError).
    refuse_records(archive, read_records(archive.path()), word_rules());
    refuse_as_word(archive, admission);
}

AdmittedPackage admit_package(const std::filesystem::path& source, Admission admission)
{
    AdmittedPackage package = admit_archive(source, word_rules());
    refuse_as_word(package.archive, admission);
    return package;
}

std::string main_part(const ZipReader& archive)
{
    std::optional<std::string> main = main_relationship(archive);
    if (!main || !archive.find(*main)) throw ArchiveError("main document part missing");
    return std::move(*main);
}

std::unordered_set<std::string> story_parts(const ZipReader& archive)
{
    const std::string main = main_part(archive);
    std::unordered_set<std::string> stories{main};
    for (std::string& name : related(archive, main, {"header", "footer", "footnotes", "endnotes", "comments"}))
        if (archive.find(name)) stories.insert(std::move(name));
    for (const ZipEntry& entry : archive.entries())
        if (is_story(entry.name)) stories.insert(entry.name);
    return stories;
}

} // namespace vorlin::docx
