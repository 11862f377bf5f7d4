#include "archive/kept_mimetype.h"

#include "core/errors.h"
#include "core/limits.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace vorlin {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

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
std::string unbase64(std::string_view text, const char* damaged)
{
    if (text.size() % 4 != 0) throw ConversionError(damaged);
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
                if (value == std::string_view::npos || padding > 0) throw ConversionError(damaged);
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        for (std::size_t i = 0; i < 3 - padding; ++i) out += static_cast<char>(group >> (16 - 8 * i) & 0xFF);
    }
    return out;
}

KeptMimetype keep_mimetype(const ZipReader& archive, const ArchiveRecords& records, const RecordCopy& out,
                           const char* damaged)
{
    KeptMimetype kept;
    const ZipEntry* old = archive.find("mimetype");
    if (!old) return kept;
    const CentralRecord& record = records.entries.at(old->index);
    if (record.end - record.local_offset > MAX_KEPT_MIMETYPE - std::min(record.raw.size(), MAX_KEPT_MIMETYPE))
        throw ConversionError(damaged);
    kept.place = old->index;
    kept.central = record.raw;
    kept.local = out.original(old->index);
    return kept;
}

std::string kept_mimetype_attributes(const KeptMimetype& kept)
{
    if (!kept.place) return {};
    return " place=\"" + std::to_string(*kept.place) + "\" central=\"" + base64(kept.central) + "\" local=\"" +
           base64(kept.local) + "\"";
}

std::string kept_mimetype_element(const KeptMimetype& kept) { return "<mimetype" + kept_mimetype_attributes(kept) + "/>"; }

KeptMimetype read_kept_mimetype(const xmlNode* element, const char* damaged)
{
    KeptMimetype kept;
    if (const std::optional<std::string> place = attribute(element, "place")) {
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(place->data(), place->data() + place->size(), value);
        if (error != std::errc() || end != place->data() + place->size() || value >= MAX_ENTRIES)
            throw ConversionError(damaged);
        kept.place = value;
        kept.central = unbase64(attribute(element, "central").value_or(""), damaged);
        kept.local = unbase64(attribute(element, "local").value_or(""), damaged);
        if (kept.central.empty() || kept.local.empty() || kept.central.size() + kept.local.size() > MAX_KEPT_MIMETYPE)
            throw ConversionError(damaged);
    }
    return kept;
}

} // namespace vorlin
