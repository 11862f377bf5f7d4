#include "service/batch_inputs.h"

#include "core/paths.h"
#include "ocr/integrity.h"
#include "service/service.h"

#include <algorithm>
#include <istream>
#include <stdexcept>
#include <string>

namespace vorlin {
namespace {

constexpr std::size_t MAX_LISTED = 1'000'000;
// A path in a list longer than this is no path.
constexpr std::size_t MAX_PATH_BYTES = 4096;

bool admissible(const fs::path& path)
{
    const std::string suffix = lower_suffix(path);
    return std::find(INPUTS.begin(), INPUTS.end(), suffix) != INPUTS.end();
}

std::string key_of(const fs::path& path)
{
    std::string key = path.lexically_normal().generic_string();
    while (key.starts_with("./")) key.erase(0, 2);
    return key;
}

// Whether `path` is `folder` or lies below it, element by element (a/out2
// is not below a/out). Both are resolved paths.
bool within(const fs::path& path, const fs::path& folder)
{
    const auto [stop, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return stop == folder.end();
}

// Every admissible file below `root`, in a stable order (by path): links
// to files inside the folder are taken, links that lead out of it and
// links to folders are not followed. The resolved `destination` (empty for
// none), where it lies strictly below the folder, is not walked; links into
// it are not taken, unless it holds the folder.
void walk(const fs::path& root, const fs::path& destination, BatchInputs& inputs)
{
    std::error_code error;
    const fs::path resolved_root = fs::canonical(root, error);
    if (error) {
        inputs.errors.emplace_back(root, "No se puede leer la carpeta.");
        return;
    }
    // The results are apart from the folder when they do not hold it: then
    // nothing the folder leads to inside them is a document.
    const bool apart = !destination.empty() && !within(resolved_root, destination);
    const bool results_inside = apart && within(destination, resolved_root);
    std::vector<fs::path> found;
    std::vector<std::pair<fs::path, std::string>> skipped;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
    if (error) {
        inputs.errors.emplace_back(root, "No se puede leer la carpeta.");
        return;
    }
    for (; it != end; it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        std::error_code status_error;
        if (entry.is_symlink(status_error)) {
            // Inside the tree or nothing: a link is taken only to a file
            // whose real place is below the folder.
            const fs::path target = fs::canonical(entry.path(), status_error);
            if (!status_error && apart && within(target, destination)) continue;
            if (status_error || !within(target, resolved_root))
                skipped.emplace_back(entry.path(), status_error ? "Omitido: el enlace no lleva a un archivo."
                                                                : "Omitido: el enlace lleva fuera de la carpeta.");
            else if (!fs::is_regular_file(target, status_error))
                skipped.emplace_back(entry.path(), "Omitido: el enlace no lleva a un archivo.");
            else
                found.push_back(entry.path());
            continue;
        }
        if (results_inside && entry.is_directory(status_error) &&
            resolved_root / entry.path().lexically_relative(root) == destination) {
            // Links to folders are not followed: below the root, a folder's
            // real place is the root's and its relative path.
            it.disable_recursion_pending();
            continue;
        }
        if (entry.is_regular_file(status_error))
            found.push_back(entry.path());
        else if (!entry.is_directory(status_error))
            skipped.emplace_back(entry.path(), "Omitido: no es un archivo normal.");
    }
    if (error) inputs.errors.emplace_back(root, "No se pudo recorrer toda la carpeta.");
    const std::string other_type = "Omitido: no es un documento " + admitted_inputs() + ".";
    for (const fs::path& path : found)
        if (!admissible(path)) skipped.emplace_back(path, other_type);
    std::sort(found.begin(), found.end());
    std::sort(skipped.begin(), skipped.end());
    for (const fs::path& path : found) {
        if (!admissible(path)) continue;
        const fs::path relative = path.lexically_relative(root);
        inputs.documents.push_back({path, key_of(relative), relative.parent_path()});
    }
    for (auto& [path, reason] : skipped)
        inputs.skipped.push_back({path, key_of(path.lexically_relative(root)), std::move(reason)});
}

// The next line of `in` (up to `delimiter`, which is dropped) into `line`;
// false at the end. Reading stops a byte past the longest path and its line
// end, so that a line without end (a device, a broken pipe of output) takes
// no more memory or time than a path: it is refused by its length.
bool bounded_line(std::istream& in, std::string& line, char delimiter)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        any = true;
        if (static_cast<char>(c) == delimiter) return true;
        line.push_back(static_cast<char>(c));
        if (line.size() > MAX_PATH_BYTES + 1) return true;
    }
    in.setstate(std::ios::eofbit);
    return any;
}

} // namespace

std::vector<fs::path> read_list(std::istream& in, bool nul)
{
    std::vector<fs::path> paths;
    std::string line;
    while (bounded_line(in, line, nul ? '\0' : '\n')) {
        if (!nul && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() > MAX_PATH_BYTES) throw std::length_error("Una ruta de la lista es demasiado larga.");
        if (paths.size() == MAX_LISTED) throw std::length_error("La lista supera el límite de 1.000.000 de rutas.");
        paths.emplace_back(line);
    }
    return paths;
}

BatchInputs gather_inputs(const std::vector<fs::path>& named, bool recursive, const fs::path& destination)
{
    BatchInputs inputs;
    // Resolved as far as it exists (links and ".." included); a part not
    // made yet is taken as spelt.
    std::error_code resolve_error;
    fs::path results;
    if (!destination.empty()) results = fs::absolute(destination, resolve_error);
    if (!resolve_error && !results.empty()) results = fs::weakly_canonical(results, resolve_error);
    if (!results.has_filename()) results = results.parent_path(); // "out/" is "out"
    for (const fs::path& path : named) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            if (recursive)
                walk(path, resolve_error ? fs::path() : results, inputs);
            else
                inputs.errors.emplace_back(path, "Es una carpeta: usa -r para convertir los documentos que contiene.");
            continue;
        }
        inputs.documents.push_back({path, key_of(path), fs::path()});
    }
    return inputs;
}

BatchInputs named_inputs(const std::vector<fs::path>& sources)
{
    BatchInputs inputs;
    for (const fs::path& source : sources) inputs.documents.push_back({source, key_of(source), fs::path()});
    return inputs;
}

bool in_shard(const std::string& key, Shard shard)
{
    if (shard.count == 1) return true; // the whole run: nothing to work out
    const std::string digest = ocr::sha256_hex(key);
    const std::uint64_t value = std::stoull(digest.substr(0, 16), nullptr, 16);
    return value % std::uint64_t(shard.count) == std::uint64_t(shard.index);
}

} // namespace vorlin
