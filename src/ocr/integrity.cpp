/*
 * Checks an OCR runtime folder against the SHA-256 digests in its manifest.json. inventory_files
 * settles which root folders are allowed, reads the manifest, and turns each listed key into a
 * path that passed both the textual check and the check on resolved links. verify_inventory then
 * hashes those paths and compares the digests. The first problem found ends the work with an
 * exception, so a returned inventory has passed every step.
 */
#include "ocr/integrity.h"

#include "core/utf8.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

namespace vorlin::ocr {
namespace {

namespace fs = std::filesystem;

constexpr const char* REQUIRED_DATA[] = {"tessdata/spa.traineddata", "tessdata/eng.traineddata",
                                         "tessdata/osd.traineddata"};

// Inside on whole components: equal to the root or below it.
bool inside(const fs::path& path, const fs::path& root)
{
    // The root is a prefix when all its components are used up before a difference: /a/ocr holds
    // /a/ocr/bin but not /a/ocr2.
    const auto [mismatch, end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return mismatch == root.end();
}

// The roots must already be canonical, because they are compared with the resolved path. A missing
// file makes canonical throw. The path is returned as it came in, not resolved.
fs::path checked(const fs::path& path, const std::vector<fs::path>& roots)
{
    const fs::path resolved = fs::canonical(path);
    const bool within = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return inside(resolved, root); });
    if (!within || !fs::is_regular_file(resolved))
        throw IntegrityError("Ruta OCR fuera del paquete: " + path.filename().string());
    return path;
}

// Judges an entry by its text alone, before the key is joined to a folder: a relative key with
// forward slashes and no ".." component, and a digest as a string.
bool valid_entry(const std::string& key, const nlohmann::ordered_json& value)
{
    if (!value.is_string()) return false;
    if (key.empty() || key.front() == '/') return false;
    if (key.find('\\') != std::string::npos || key.find(':') != std::string::npos) return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = key.find('/', start);
        // Whole components are compared, so "a/../b" is refused while "a/..b" passes. For the last
        // component the count is huge and substr stops at the end of the key.
        if (key.substr(start, slash - start) == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string digest = value.get<std::string>();
    // Capital digits are refused because the digest is later compared as text with the lower-case
    // output of hex_digest.
    return digest.size() == 64 &&
           std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

namespace {

// Finishes the context, so it can be called once per context. Each byte gives two digits, high
// half first: 0xA7 becomes "a7".
std::string hex_digest(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

std::unique_ptr<EVP_MD_CTX, DigestFree> sha256_context()
{
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    return context;
}

} // namespace

std::string sha256_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    const auto context = sha256_context();
    std::array<char, 1 << 16> buffer;
    while (in) {
        in.read(buffer.data(), buffer.size());
        // The last, short read puts the stream in a failed state yet still delivers bytes, so the
        // count decides, not the state: 70,000 bytes arrive as 65,536 and then 4,464.
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Tells a read error from the normal end of the file; otherwise the digest of a partly read
    // file would be returned.
    if (in.bad()) throw fs::filesystem_error("read", path, std::error_code(errno, std::generic_category()));
    return hex_digest(context.get());
}

std::string sha256_hex(std::string_view bytes)
{
    const auto context = sha256_context();
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return hex_digest(context.get());
}

Inventory inventory_files(const fs::path& folder_in, const std::string& binary,
                          const std::optional<fs::path>& bundle_contents)
{
    const fs::path folder = fs::absolute(folder_in);
    std::vector<fs::path> roots = {fs::canonical(folder)};
    if (bundle_contents) {
        const fs::path contents = fs::absolute(*bundle_contents);
        const fs::path locations[] = {contents / "Frameworks" / "ocr", contents / "Resources" / "ocr"};
        // Paths are compared as written, without resolving links, so another spelling of the same
        // folder is refused.
        if (folder != locations[0] && folder != locations[1])
            throw IntegrityError("Ubicación del OCR ajena al bundle");
        // Both folders must exist, or canonical throws. With both as roots, a link in one may lead
        // to a file in the other.
        roots = {fs::canonical(locations[0]), fs::canonical(locations[1])};
        const fs::path resolved_contents = fs::canonical(contents);
        for (const fs::path& root : roots)
            if (!inside(root, resolved_contents)) throw IntegrityError("La carpeta OCR sale del bundle");
    }

    Inventory inventory;
    inventory.manifest = checked(folder / "manifest.json", roots);
    const std::string text = read_file(inventory.manifest);
    // The JSON parser would skip a byte order mark silently, so it has to be refused here.
    if (text.starts_with("\xEF\xBB\xBF") || !decode_utf8(text))
        throw IntegrityError("El manifiesto OCR no es UTF-8 sin marca de orden de bytes");
    inventory.data = nlohmann::ordered_json::parse(text); // the parser's own error when it is not JSON
    if (!inventory.data.is_object() || !inventory.data.contains("files"))
        throw IntegrityError("Inventario OCR sin archivos");
    const nlohmann::ordered_json& files = inventory.data["files"];
    if (!files.is_object()) throw IntegrityError("Inventario OCR no válido");

    // Digests are checked for listed files only, so a manifest that leaves out the engine or its
    // language data must fail here.
    std::vector<std::string> required = {binary};
    required.insert(required.end(), std::begin(REQUIRED_DATA), std::end(REQUIRED_DATA));
    for (const std::string& key : required)
        if (!files.contains(key)) throw IntegrityError("Inventario OCR incompleto");

    for (const auto& [key, value] : files.items()) {
        // This has to come before the join below: an absolute key would replace the folder instead
        // of extending it.
        if (!valid_entry(key, value)) throw IntegrityError("Entrada de inventario OCR no válida");
        inventory.files.emplace_back(key, checked(folder / key, roots));
    }
    return inventory;
}

nlohmann::ordered_json verify_inventory(const fs::path& folder, const std::string& binary,
                                        const std::optional<fs::path>& bundle_contents)
{
    Inventory inventory = inventory_files(folder, binary, bundle_contents);
    const nlohmann::ordered_json& files = inventory.data["files"];
    // The keys come from this same object and their values were found to be strings, so neither
    // the lookup nor get can fail. Files in the folder that the manifest does not list are not
    // looked at.
    for (const auto& [key, path] : inventory.files)
        if (sha256_file(path) != files[key].get<std::string>())
            throw IntegrityError("El hash OCR no coincide: " + key);
    return inventory.data;
}

} // namespace vorlin::ocr
