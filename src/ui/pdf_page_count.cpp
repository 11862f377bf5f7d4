#include "ui/pdf_page_count.h"

#include "core/limits.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlin::ui {
namespace {

// A sanity bound: no page tree of an admitted file counts more.
constexpr long MAX_COUNT = 1'000'000;
// How far a page tree node's dictionary is looked through.
constexpr std::size_t NODE_SPAN = 1 << 20;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool is_delimiter(char c)
{
    return is_space(c) || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' ||
           c == '{' || c == '}' || c == '%';
}

// True when the name `key` (with its slash) starts at `at` and ends there.
bool name_at(std::string_view bytes, std::size_t at, std::string_view key)
{
    if (bytes.compare(at, key.size(), key) != 0) return false;
    const std::size_t end = at + key.size();
    return end == bytes.size() || is_delimiter(bytes[end]);
}

// Every place where the name `key` stands as a whole name.
template <class Visit>
void each_name(std::string_view bytes, std::string_view key, Visit visit)
{
    for (std::size_t at = bytes.find(key); at != std::string_view::npos; at = bytes.find(key, at + 1))
        if (name_at(bytes, at, key) && !visit(at)) return;
}

bool has_name(std::string_view bytes, std::string_view key)
{
    bool found = false;
    each_name(bytes, key, [&](std::size_t) {
        found = true;
        return false;
    });
    return found;
}

std::size_t skip_space(std::string_view bytes, std::size_t at)
{
    while (at < bytes.size() && is_space(bytes[at])) ++at;
    return at;
}

// The object around a page tree node's /Type at `at`: from its "obj" to its
// "endobj" (or the next "obj", or a bounded span where neither is found).
std::string_view node_around(std::string_view bytes, std::size_t at)
{
    const std::size_t opened = bytes.rfind(" obj", at);
    const std::size_t begin = opened == std::string_view::npos ? 0 : opened;
    std::size_t end = bytes.find("endobj", at);
    const std::size_t next = bytes.find(" obj", at);
    end = std::min({end, next, at + NODE_SPAN, bytes.size()});
    return bytes.substr(begin, end - begin);
}

long count_in(std::string_view node)
{
    long count = -1;
    each_name(node, "/Count", [&](std::size_t at) {
        std::size_t digit = skip_space(node, at + 6);
        long value = 0;
        const std::size_t first = digit;
        while (digit < node.size() && node[digit] >= '0' && node[digit] <= '9' && value <= MAX_COUNT)
            value = value * 10 + (node[digit++] - '0');
        if (digit > first && value <= MAX_COUNT) count = value;
        return false;
    });
    return count;
}

} // namespace

int pdf_page_count(std::string_view bytes)
{
    int pages = 0;
    each_name(bytes, "/Type", [&](std::size_t at) {
        const std::size_t value = skip_space(bytes, at + 5);
        if (!name_at(bytes, value, "/Pages")) return true;
        const std::string_view node = node_around(bytes, at);
        if (has_name(node, "/Parent")) return true; // an inner node of the tree
        if (const long count = count_in(node); count > 0) pages = int(count);
        return true;
    });
    return pages;
}

int pdf_page_count(const std::filesystem::path& pdf)
{
    std::ifstream in(pdf, std::ios::binary);
    if (!in) return 0;
    // As much as the file holds, up to what the window ever admits.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(pdf, error);
    if (error) return 0;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(size, MAX_INPUT_BYTES)));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return 0;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return pdf_page_count(std::string_view(bytes));
}

} // namespace vorlin::ui
