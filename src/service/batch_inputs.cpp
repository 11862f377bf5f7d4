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

// Every admissible file below `root`, in a stable order (by path): links
// to files inside the folder are taken, links that lead out of it and
// links to folders are not followed.
void walk(const fs::path& root, BatchInputs& inputs)
{
    std::error_code error;
    const fs::path resolved_root = fs::canonical(root, error);
    if (error) {
        inputs.errors.emplace_back(root, "No se puede leer la carpeta.");
        return;
    }
    std::vector<fs::path> found;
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
            const auto [stop, rest] = std::mismatch(resolved_root.begin(), resolved_root.end(), target.begin(), target.end());
            if (status_error || stop != resolved_root.end() || !fs::is_regular_file(target, status_error)) {
                inputs.skipped.push_back(entry.path());
                continue;
            }
        } else if (!entry.is_regular_file(status_error)) {
            continue;
        }
        found.push_back(entry.path());
    }
    if (error) inputs.errors.emplace_back(root, "No se pudo recorrer toda la carpeta.");
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
        if (!admissible(path)) {
            inputs.skipped.push_back(path);
            continue;
        }
        const fs::path relative = path.lexically_relative(root);
        inputs.documents.push_back({path, key_of(relative), relative.parent_path()});
    }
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

BatchInputs gather_inputs(const std::vector<fs::path>& named, bool recursive)
{
    BatchInputs inputs;
    for (const fs::path& path : named) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            if (recursive)
                walk(path, inputs);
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
