#include "word/docx.h"

#include <algorithm>
#include <cctype>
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

// A name that no part of a package can have and that an unpacking tool
// could take for a path outside its folder: absolute, with a drive letter,
// with backslashes or with a ".." segment.
bool escapes(std::string_view name)
{
    if (name.starts_with('/') || name.find('\\') != std::string_view::npos) return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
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

void validate_package(const ZipReader& archive)
{
    const auto& entries = archive.entries();

    // 1. entry count and uniqueness
    if (entries.size() > MAX_ENTRIES) refuse("Paquete DOCX demasiado complejo o con entradas duplicadas.");
    std::unordered_set<std::string_view> names;
    names.reserve(entries.size());
    for (const ZipEntry& entry : entries)
        if (!names.insert(entry.name).second) refuse("Paquete DOCX demasiado complejo o con entradas duplicadas.");

    // 2. expanded size (saturating: declared sizes are outside input)
    std::uint64_t total = 0;
    for (const ZipEntry& entry : entries) {
        total = entry.size > MAX_EXPANDED - std::min(total, MAX_EXPANDED) ? MAX_EXPANDED + 1 : total + entry.size;
        if (total > MAX_EXPANDED) refuse("El documento descomprimido supera el límite de 128 MB.");
    }

    // 3. encryption
    if (std::any_of(entries.begin(), entries.end(), [](const ZipEntry& e) { return e.encrypted; }))
        refuse("No se admiten documentos cifrados.");

    // 4. required entries, and no name that is no part name
    for (std::string_view required : {"word/document.xml", "[Content_Types].xml", "_rels/.rels"})
        if (!names.contains(required)) refuse("El archivo no es un documento DOCX válido.");
    for (const ZipEntry& entry : entries)
        if (escapes(entry.name)) refuse("El archivo no es un documento DOCX válido.");

    // 5. macros and signatures
    for (const ZipEntry& entry : entries) {
        if (ascii_lower(entry.name).find("vbaproject") != std::string::npos ||
            entry.name.starts_with("_xmlsignatures/"))
            refuse("No se admiten documentos con macros o firmas digitales.");
    }

    // 6. XML part size, on the declared sizes
    for (const ZipEntry& entry : entries) {
        if ((ends_with(entry.name, ".xml") || ends_with(entry.name, ".rels")) && entry.size > MAX_XML)
            refuse("Una parte XML supera el límite de 16 MB.");
    }

    // 7. main content type
    {
        const XmlTree types = parse_entry(archive, "[Content_Types].xml");
        bool found = false;
        for (const xmlNode* child = types.root->children; child && !found; child = child->next)
            if (is_element(child)) found = attribute(child, "ContentType").value_or("") == MAIN_CONTENT_TYPE;
        if (!found) refuse("Se requiere un DOCX estándar sin macros (OOXML transicional).");
    }

    // 8. main relationship
    {
        const XmlTree rels = parse_entry(archive, "_rels/.rels");
        bool found = false;
        for (const xmlNode* child = rels.root->children; child && !found; child = child->next) {
            if (!is_element(child)) continue;
            const auto type = attribute(child, "Type");
            auto target = attribute(child, "Target");
            const auto mode = attribute(child, "TargetMode");
            if (!type || !ends_with(*type, "/officeDocument") || !target) continue;
            const auto first = target->find_first_not_of('/');
            const std::string_view stripped =
                first == std::string::npos ? std::string_view() : std::string_view(*target).substr(first);
            found = stripped == "word/document.xml" && mode.value_or("") != "External";
        }
        if (!found) refuse("El paquete DOCX no contiene una relación válida al documento principal.");
    }
}

} // namespace vorlin::docx
