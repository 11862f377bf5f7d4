// A content document from arbitrary bytes (the first byte chooses the
// options): its tokens, each inside the text and in order; its emphasis
// spliced in with a class it holds nowhere, which taking our marks out
// again must undo byte for byte; its blocks read. Only the user's messages
// may come out.

#include "core/errors.h"
#include "epub/content.h"
#include "epub/markup.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr const char* WITH_DTD = "dtd";
constexpr const char* DAMAGED = "damaged";

void tokens(std::string_view text)
{
    using namespace vorlin::epub;
    std::size_t at = 0;
    try {
        tokenize(text, WITH_DTD, DAMAGED, [&](const Token& token) {
            vorlin::fuzz::require(token.start >= at && token.start <= token.end && token.end <= text.size(),
                                  "tokens in order, inside the text");
            at = token.end;
            if (token.kind == TokenKind::StartTag || token.kind == TokenKind::EndTag) {
                const std::string_view name = tag_name(text, token);
                vorlin::fuzz::require(name.empty() || (name.data() >= text.data() + token.start &&
                                                       name.data() + name.size() <= text.data() + token.end),
                                      "a tag's name inside its tag");
                const std::size_t colon = name.find(':');
                (void)element_kind(colon == std::string_view::npos ? name : name.substr(colon + 1));
            }
        });
    } catch (const vorlin::ConversionError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    using namespace vorlin::epub;
    const std::uint8_t choice = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    tokens(bytes);
    const vorlin::Options options((choice & 1) ? 70 : 40, (choice & 2) ? 3 : 1);
    try {
        TakenClasses taken;
        taken.add(bytes);
        const std::string ours = taken.first_free();
        MarkClasses classes;
        classes.ours = ours;
        const Spliced spliced = emphasise_document(bytes, options, classes);
        vorlin::fuzz::require(restore_document(spliced.data, ours) == bytes, "our marks taken out give back the source");
    } catch (const vorlin::ConversionError&) {
    }
    try {
        (void)document_blocks(bytes, (choice & 4) ? 64 : SIZE_MAX, {}, (choice & 8) ? MARK_CLASS : std::string_view());
    } catch (const vorlin::ConversionError&) {
    }
    try {
        (void)restore_document(bytes);
    } catch (const vorlin::ConversionError&) {
    }
    return 0;
}
