// Undo gives back the source file byte for byte: the entries a conversion
// rewrote come back with the source's packing, local header, data
// descriptor and central record, whatever deflate settings the source's
// writer used, and from the kept packed bytes where no setting reproduces
// them. A record whose packing was tampered with is refused; a file that
// cannot come back exactly says so.

#include "archive/kept_entry.h"
#include "archive/kept_mimetype.h"
#include "archive/zip.h"
#include "core/errors.h"
#include "epub/book.h"
#include "odt/package.h"
#include "service/service.h"
#include "support/address_cap.h"
#include "support/epub_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

using test::deflate_raw;
using test::put16;
using test::put32;

// A deflate stream of stored blocks of at most 1000 bytes: valid, and made
// by no zlib setting (zlib stores only what does not compress).
std::string stored_blocks(const std::string& data)
{
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, data.size() - at);
        out.push_back(at + n == data.size() ? '\x01' : '\x00');
        put16(out, static_cast<std::uint32_t>(n));
        put16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
        out.append(data, at, n);
    }
    return out;
}

enum class Descriptor { None, Plain, Signed };

// One entry as a writer of its own lays it out.
struct Piece {
    std::string name, data;
    int level = 0; // 0: stored
    int memory_level = 8;
    int strategy = Z_DEFAULT_STRATEGY;
    std::optional<std::string> packed; // deflated by hand
    Descriptor descriptor = Descriptor::None;
    std::string local_extra, central_extra, comment;
    std::uint16_t flags = 0;
};

struct Layout {
    Descriptor descriptor = Descriptor::None;
    int level = 6, memory_level = 8, strategy = Z_DEFAULT_STRATEGY;
    bool extras = false; // extra fields (local and central apart) and entry comments
    bool zip64 = false;  // ZIP64 end records, every field of the end record marked
};

// The archive of `pieces`, written field by field: versions, times and
// attributes of one Unix writer, the UTF-8 flag on every entry.
std::string zip_of(const std::vector<Piece>& pieces, bool zip64 = false)
{
    std::string out, central;
    for (const Piece& piece : pieces) {
        const bool deflate = piece.level > 0 || piece.packed;
        const std::string stored =
            piece.packed ? *piece.packed
                         : deflate ? deflate_raw(piece.data, piece.level, piece.memory_level, piece.strategy) : piece.data;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(piece.data.data()), static_cast<uInt>(piece.data.size())));
        const auto size = static_cast<std::uint32_t>(piece.data.size());
        const auto compressed = static_cast<std::uint32_t>(stored.size());
        const bool later = piece.descriptor != Descriptor::None;
        const auto flags = static_cast<std::uint16_t>(piece.flags | 0x0800 | (later ? 0x0008 : 0));
        const auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, deflate ? 20 : 10);
        put16(out, flags);
        put16(out, deflate ? 8 : 0);
        put16(out, 0x7a3c);
        put16(out, 0x5a21);
        put32(out, later ? 0 : crc);
        put32(out, later ? 0 : compressed);
        put32(out, later ? 0 : size);
        put16(out, static_cast<std::uint32_t>(piece.name.size()));
        put16(out, static_cast<std::uint32_t>(piece.local_extra.size()));
        out += piece.name + piece.local_extra + stored;
        if (piece.descriptor == Descriptor::Signed) put32(out, 0x08074b50);
        if (later) {
            put32(out, crc);
            put32(out, compressed);
            put32(out, size);
        }
        put32(central, 0x02014b50);
        put16(central, 0x031E);
        put16(central, deflate ? 20 : 10);
        put16(central, flags);
        put16(central, deflate ? 8 : 0);
        put16(central, 0x7a3c);
        put16(central, 0x5a21);
        put32(central, crc);
        put32(central, compressed);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(piece.name.size()));
        put16(central, static_cast<std::uint32_t>(piece.central_extra.size()));
        put16(central, static_cast<std::uint32_t>(piece.comment.size()));
        put16(central, 0);
        put16(central, 0);
        put32(central, 0x81A40000);
        put32(central, offset);
        central += piece.name + piece.central_extra + piece.comment;
    }
    const auto directory = static_cast<std::uint32_t>(out.size());
    out += central;
    if (zip64) {
        // Made by Unix 3.0, needs 4.5, with four bytes of extensible data.
        const auto at = static_cast<std::uint32_t>(out.size());
        put32(out, 0x06064b50);
        put32(out, 48);
        put32(out, 0);
        put16(out, 0x031E);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        for (const std::uint32_t value : {std::uint32_t(pieces.size()), std::uint32_t(pieces.size()),
                                          std::uint32_t(central.size()), directory}) {
            put32(out, value);
            put32(out, 0);
        }
        out += "ext!";
        put32(out, 0x07064b50);
        put32(out, 0);
        put32(out, at);
        put32(out, 0);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(pieces.size()));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(pieces.size()));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
    put32(out, zip64 ? 0xFFFFFFFF : directory);
    put16(out, 0);
    return out;
}

// Words enough for deflate's settings to pack them differently.
std::string prose(int paragraphs, const char* open, const char* close)
{
    static const char* const WORDS[] = {"lectura", "rápida", "de", "palabras", "con", "negrita", "inicial", "en",
                                        "cada", "línea", "del", "libro", "y", "sus", "capítulos", "largos"};
    std::string out;
    std::uint32_t seed = 7;
    for (int p = 0; p < paragraphs; ++p) {
        out += open;
        for (int w = 0; w < 40; ++w) {
            seed = seed * 1103515245u + 12345u;
            out += std::string(w ? " " : "") + WORDS[(seed >> 16) % 16];
        }
        out += close;
    }
    return out;
}

constexpr const char* NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3")";

Piece packed_as(std::string name, std::string data, const Layout& layout)
{
    Piece piece{std::move(name), std::move(data), layout.level, layout.memory_level, layout.strategy};
    piece.descriptor = layout.descriptor;
    if (layout.extras) {
        // An extended timestamp, longer in the local header than in the
        // central record, as Info-ZIP writes it, and a comment.
        piece.local_extra = std::string("UT\x09\x00\x03\x10\x20\x30\x40\x50\x60\x70\x80", 13);
        piece.central_extra = std::string("UT\x05\x00\x03\x10\x20\x30\x40", 9);
        piece.comment = "parte";
    }
    return piece;
}

std::vector<Piece> odt_pieces(const Layout& layout)
{
    const std::string content = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") +
                                NAMESPACES + "><office:automatic-styles/><office:body><office:text>" +
                                prose(60, "<text:p>", "</text:p>") + "</office:text></office:body></office:document-content>";
    const std::string styles = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles ") +
                               NAMESPACES + "><office:master-styles><style:master-page style:name=\"Standard\">" +
                               "<style:header>" + prose(3, "<text:p>", "</text:p>") +
                               "</style:header></style:master-page></office:master-styles></office:document-styles>";
    return {Piece{"mimetype", std::string(odt::TEXT_TYPE)},
            packed_as("META-INF/manifest.xml",
                      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>", layout),
            packed_as("content.xml", content, layout), packed_as("styles.xml", styles, layout)};
}

std::vector<Piece> epub_pieces(const Layout& layout)
{
    test::BookSpec spec;
    spec.documents = {{"cap1.xhtml", test::xhtml(prose(40, "<p>", "</p>"))},
                      {"cap2.xhtml", test::xhtml(prose(25, "<p>", "</p>"))}};
    std::vector<Piece> out;
    for (const test::RawEntry& entry : test::book(spec))
        out.push_back(entry.name == "mimetype" ? Piece{entry.name, entry.data} : packed_as(entry.name, entry.data, layout));
    return out;
}

std::string bytes_of(const fs::path& path) { return test::read_file(path); }

struct Format {
    const char* name;
    const char* suffix;
    std::vector<Piece> (*pieces)(const Layout&);
    const char* damaged;
};
const Format FORMATS[] = {{"odt", ".odt", odt_pieces, odt::DAMAGED}, {"epub", ".epub", epub_pieces, epub::DAMAGED}};

// The source converted, the result undone: the undone file, with no
// warning when it is the source byte for byte.
fs::path round_trip(const test::TempDir& dir, const Format& format, const std::string& source_bytes,
                    std::vector<std::string>* warnings = nullptr)
{
    const fs::path source = dir.write(std::string("origen") + format.suffix, source_bytes);
    convert(source, dir / (std::string("con-enfasis") + format.suffix));
    const Result undone = remove_emphasis(dir / (std::string("con-enfasis") + format.suffix),
                                          dir / (std::string("deshecho") + format.suffix));
    if (warnings) *warnings = undone.warnings;
    return undone.target;
}

TEST(ExactUndo, EveryPackingAndLayoutOfTheSourceComesBackByteForByte)
{
    const struct {
        const char* what;
        Layout layout;
    } cases[] = {
        {"zlib's default", {}},
        {"fastest, no descriptor", {Descriptor::None, 1, 8}},
        {"maximum at memory level 9, descriptor with signature, extra fields",
         {Descriptor::Signed, 9, 9, Z_DEFAULT_STRATEGY, true}},
        {"filtered, descriptor without signature", {Descriptor::Plain, 5, 8, Z_FILTERED}},
        {"level 3 at memory level 9, extra fields", {Descriptor::None, 3, 9, Z_DEFAULT_STRATEGY, true}},
        {"ZIP64 end records", {Descriptor::Signed, 6, 8, Z_DEFAULT_STRATEGY, false, true}},
    };
    for (const Format& format : FORMATS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ": " + c.what);
            test::TempDir dir;
            const std::string source = zip_of(format.pieces(c.layout), c.layout.zip64);
            std::vector<std::string> warnings;
            const fs::path undone = round_trip(dir, format, source, &warnings);
            EXPECT_TRUE(bytes_of(undone) == source);
            EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings.front());

            // A result converted again keeps what its source's record kept.
            const fs::path again = dir / (std::string("otra") + format.suffix);
            convert(dir / (std::string("con-enfasis") + format.suffix), again, Options(60));
            const Result twice = remove_emphasis(again, dir / (std::string("de-nuevo") + format.suffix));
            EXPECT_TRUE(bytes_of(twice.target) == source);
            EXPECT_TRUE(twice.warnings.empty());
        }
    }
}

// The parts a conversion rewrites, packed in stored blocks that no zlib
// setting makes: they come back from the packed bytes the record keeps.
std::vector<Piece> hand_packed(const Format& format, Descriptor descriptor)
{
    std::vector<Piece> pieces = format.pieces({descriptor, 9, 8});
    for (Piece& piece : pieces)
        if (piece.name == "content.xml" || piece.name.ends_with(".xhtml")) piece.packed = stored_blocks(piece.data);
    return pieces;
}

TEST(ExactUndo, PackingNoSettingReproducesComesBackFromTheKeptBytes)
{
    for (const Format& format : FORMATS) {
        for (const Descriptor descriptor : {Descriptor::None, Descriptor::Signed}) {
            SCOPED_TRACE(format.name);
            test::TempDir dir;
            const std::string source = zip_of(hand_packed(format, descriptor));
            std::vector<std::string> warnings;
            const fs::path undone = round_trip(dir, format, source, &warnings);
            EXPECT_TRUE(bytes_of(undone) == source);
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// Bytes between entries, which no copy keeps: every part's content comes
// back, and undo says that the file is not the source byte for byte.
TEST(ExactUndo, AFileThatCannotComeBackExactlySaysSo)
{
    for (const Format& format : FORMATS) {
        SCOPED_TRACE(format.name);
        test::TempDir dir;
        std::vector<Piece> pieces = format.pieces({});
        // A writer that leaves a gap after the entries, and moves the
        // central directory's offset in the end record on past it.
        std::string source = zip_of(pieces);
        const std::size_t end = source.size() - 22;
        std::uint32_t directory = 0;
        for (std::size_t i = 0; i < 4; ++i)
            directory |= static_cast<std::uint32_t>(static_cast<unsigned char>(source[end + 16 + i])) << (8 * i);
        source.insert(directory, std::string(16, '\0'));
        directory += 16;
        for (std::size_t i = 0; i < 4; ++i) source[end + 16 + 16 + i] = static_cast<char>(directory >> (8 * i) & 0xFF);

        std::vector<std::string> warnings;
        const fs::path undone = round_trip(dir, format, source, &warnings);
        EXPECT_FALSE(bytes_of(undone) == source);
        EXPECT_EQ(warnings, std::vector<std::string>{NOT_BYTE_EXACT});
        const ZipReader original(dir / (std::string("origen") + format.suffix)), back(undone);
        ASSERT_EQ(back.entries().size(), original.entries().size());
        for (std::size_t i = 0; i < original.entries().size(); ++i)
            EXPECT_EQ(back.read(back.entries()[i]), original.read(original.entries()[i]));
    }
}

// The archive at `from` written anew at `to` (every entry deflated but the
// mimetype and our book record), with `change` made to entry `name`.
void rewrite(const fs::path& from, const fs::path& to, const std::string& name,
             const std::function<void(std::string&)>& change)
{
    const ZipReader archive(from);
    std::vector<Piece> pieces;
    for (const ZipEntry& entry : archive.entries()) {
        Piece piece{entry.name, archive.read(entry)};
        if (entry.name != "mimetype" && entry.name != epub::RECORD) piece.level = 6;
        if (entry.name == name) change(piece.data);
        pieces.push_back(std::move(piece));
    }
    std::ofstream(to, std::ios::binary) << zip_of(pieces);
}

// The one kept entry of the record in `text` (content.xml, or the book's
// record): its text, where it begins.
std::pair<std::size_t, std::string> kept_text(const std::string& text, const std::string& attribute)
{
    const std::size_t begin = text.find(attribute + "=\"");
    if (begin == std::string::npos) return {std::string::npos, {}};
    const std::size_t from = begin + attribute.size() + 2;
    return {from, text.substr(from, text.find('"', from) - from)};
}

// Where the packing fields of the record lie, tampered one way or another:
// undo refuses the file with the format's sentence and writes nothing.
TEST(ExactUndo, ATamperedPackingIsRefusedNeverAWrongFile)
{
    test::cap_address_growth(std::size_t(1) << 30);
    struct Tamper {
        const char* what;
        bool hand_packed; // the source's parts in stored blocks: the record keeps their bytes
        std::function<std::string(const std::string&)> change; // of the kept entry's text
    };
    const auto field = [](const std::string& text, std::size_t index) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < index; ++i) at = text.find(' ', at) + 1;
        return std::pair(at, text.find(' ', at) == std::string::npos ? text.size() - at : text.find(' ', at) - at);
    };
    const Tamper tampers[] = {
        {"another level", false,
         [&](const std::string& t) {
             auto [at, n] = field(t, 4);
             return t.substr(0, at) + "1" + t.substr(at + n);
         }},
        {"another memory level", false,
         [&](const std::string& t) {
             auto [at, n] = field(t, 5);
             return t.substr(0, at) + "2" + t.substr(at + n);
         }},
        {"another checksum of the packed bytes", false,
         [&](const std::string& t) {
             std::string out = t;
             out.back() = out.back() == '0' ? '1' : '0';
             return out;
         }},
        {"a level out of range", false,
         [&](const std::string& t) {
             auto [at, n] = field(t, 4);
             return t.substr(0, at) + "0" + t.substr(at + n);
         }},
        {"no descriptor where the records say one follows", false,
         [&](const std::string& t) {
             auto [at, n] = field(t, 2);
             return t.substr(0, at) + "-" + t.substr(at + n);
         }},
        {"a local header of another entry", false,
         [&](const std::string& t) {
             auto [at, n] = field(t, 1);
             std::string local = unbase64(t.substr(at, n), "");
             local[30] = local[30] == 'x' ? 'y' : 'x';
             return t.substr(0, at) + base64(local) + t.substr(at + n);
         }},
        {"kept bytes that inflate to other text", true,
         [&](const std::string& t) {
             auto [at, n] = field(t, 4);
             std::string packed = unbase64(t.substr(at, n), "");
             packed[packed.size() / 2] ^= 0x20;
             return t.substr(0, at) + base64(packed) + t.substr(at + n);
         }},
        {"kept bytes cut short", true,
         [&](const std::string& t) {
             auto [at, n] = field(t, 4);
             std::string packed = unbase64(t.substr(at, n), "");
             packed.pop_back();
             return t.substr(0, at) + base64(packed) + t.substr(at + n);
         }},
    };
    for (const Format& format : FORMATS) {
        const bool odt = std::string(format.name) == "odt";
        const std::string part = odt ? std::string("content.xml") : std::string(epub::RECORD);
        const std::string attribute = odt ? "content-entry" : "kept";
        for (const Tamper& tamper : tampers) {
            SCOPED_TRACE(std::string(format.name) + ": " + tamper.what);
            test::TempDir dir;
            const fs::path source = dir.write(std::string("origen") + format.suffix,
                                              zip_of(tamper.hand_packed ? hand_packed(format, Descriptor::Signed)
                                                                        : format.pieces({Descriptor::Signed, 9, 9})));
            const fs::path converted = dir / (std::string("con-enfasis") + format.suffix);
            convert(source, converted);
            const fs::path tampered = dir / (std::string("alterado") + format.suffix);
            bool changed = false;
            rewrite(converted, tampered, part, [&](std::string& text) {
                const auto [at, kept] = kept_text(text, attribute);
                if (at == std::string::npos) return;
                EXPECT_NE(kept.find(tamper.hand_packed ? " kept " : " zlib "), std::string::npos);
                const std::string now = tamper.change(kept);
                changed = now != kept;
                text.replace(at, kept.size(), now);
            });
            ASSERT_TRUE(changed);
            const fs::path target = dir / (std::string("deshecho") + format.suffix);
            try {
                remove_emphasis(tampered, target);
                ADD_FAILURE() << "undone";
            } catch (const ConversionError& error) {
                EXPECT_STREQ(error.what(), format.damaged);
            }
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

// A document of ours whose text was changed after conversion is not its
// source: undo refuses it rather than give it back as the original.
TEST(ExactUndo, ADocumentChangedSinceItsConversionIsRefused)
{
    for (const Format& format : FORMATS) {
        SCOPED_TRACE(format.name);
        test::TempDir dir;
        const fs::path source = dir.write(std::string("origen") + format.suffix, zip_of(format.pieces({})));
        const fs::path converted = dir / (std::string("con-enfasis") + format.suffix);
        convert(source, converted);
        std::string part;
        const ZipReader reader(converted);
        for (const ZipEntry& entry : reader.entries())
            if (entry.name == "content.xml" || entry.name.ends_with("cap1.xhtml")) part = entry.name;
        ASSERT_FALSE(part.empty());
        const fs::path changed = dir / (std::string("cambiado") + format.suffix);
        bool edited = false;
        rewrite(converted, changed, part, [&](std::string& text) {
            const std::size_t at = text.find("tulos");
            if (at == std::string::npos) return;
            text.replace(at, 5, "tulas");
            edited = true;
        });
        ASSERT_TRUE(edited);
        const fs::path target = dir / (std::string("deshecho") + format.suffix);
        try {
            remove_emphasis(changed, target);
            ADD_FAILURE() << "undone";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), format.damaged);
        }
        EXPECT_FALSE(fs::exists(target));
    }
}

// The text of a kept entry is read strictly: anything but what we write.
TEST(ExactUndo, AKeptEntryIsReadOnlyAsWeWriteIt)
{
    KeptEntry kept;
    kept.central = std::string("PK\x01\x02", 4) + std::string(42, '\0');
    kept.local = std::string("PK\x03\x04", 4) + std::string(26, '\0');
    kept.packing = KeptEntry::Packing::Zlib;
    kept.level = 9;
    kept.memory_level = 8;
    kept.packed_crc = 0x0badcafe;
    const std::string good = kept_entry_text(kept);
    EXPECT_EQ(kept_entry_text(read_kept_entry(good, "dañado")), good);
    const std::string c = base64(kept.central), l = base64(kept.local);
    for (const std::string& bad : {
             std::string(),
             c + " " + l + " - zlib 9 8 default 0BADCAFE",
             c + " " + l + " - zlib 9 8 default badcafe",
             c + " " + l + " - zlib 09 8 default 0badcafe",
             c + " " + l + " - zlib 9 8 huffman 0badcafe",
             c + " " + l + " - zlib 9 8 default 0badcafe ",
             c + " " + l + "  - zlib 9 8 default 0badcafe",
             c + " " + l + " - zlib 9 8 default",
             c + " " + l + " - stored extra",
             c + " " + l + " - kept",
             c + " " + l + " - kept ***",
             c + " " + l + " - deflate64",
             c + "= " + l + " - stored",
             c + " " + l + " " + " - stored",
         })
        EXPECT_THROW(read_kept_entry(bad, "dañado"), ConversionError) << bad;
    for (const std::string& bad : {"", "12", "012 0badcafe", "12 0BADCAFE", "12 badcafe", "-1 0badcafe", "12 0badcafe "})
        EXPECT_THROW(read_source_file(bad, "dañado"), ConversionError) << bad;
    EXPECT_EQ(read_source_file("12 0badcafe", "dañado"), (SourceFile{12, 0x0badcafe}));
}

} // namespace
} // namespace vorlin
