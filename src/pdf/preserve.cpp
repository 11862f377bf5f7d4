// The source PDF admitted, copied and given its overlays, with qpdf.

#include "pdf/preserve.h"

#include "pdf/overlay_image.h"
#include "pdf/page_watch.h"
#include "pdf/streams.h"
#include "pdf/text_layer.h"
#include "core/errors.h"
#include "core/utf8.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace vorlin::pdf {

namespace {

constexpr const char* ENCRYPTED = "El PDF está cifrado. Usa una copia sin protección.";
constexpr const char* SIGNED = "El PDF contiene una firma digital o un campo de firma. Usa una copia sin firma.";
constexpr const char* COPY_PAGES =
    "La copia del PDF no conserva todas sus páginas. Prueba el modo lectura o simplifica el archivo.";

// A parser over bytes that stay alive with it; damaged files are repaired
// quietly, as viewers do.
std::unique_ptr<QPDF> parse(const std::string& bytes)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile("source.pdf", bytes.data(), bytes.size());
    return pdf;
}

// Whether any field of a field tree (the form's /Fields, their /Kids) has
// the type /Sig, its own or inherited. Every node counts, widgets or not,
// direct or indirect; loops and excessive depth end the walk.
bool has_signature_field(QPDFObjectHandle fields, bool inherited = false, int depth = 0,
                         std::shared_ptr<std::set<QPDFObjGen>> seen = std::make_shared<std::set<QPDFObjGen>>())
{
    constexpr int MAX_DEPTH = 64;
    if (!fields.isArray() || depth > MAX_DEPTH) return false;
    for (QPDFObjectHandle field : fields.aitems()) {
        if (!field.isDictionary()) continue;
        if (field.isIndirect() && !seen->insert(field.getObjGen()).second) continue;
        QPDFObjectHandle type = field.getKey("/FT");
        const bool signature = type.isName() ? type.getName() == "/Sig" : inherited;
        if (signature || has_signature_field(field.getKey("/Kids"), signature, depth + 1, seen)) return true;
    }
    return false;
}

// A name not yet used in `dictionary`: the stem followed by a number.
std::string fresh_name(QPDFObjectHandle dictionary, const std::string& stem)
{
    for (int n = 1;; ++n) {
        std::string name = stem + std::to_string(n);
        if (!dictionary.hasKey(name)) return name;
    }
}

// The page's own copy of a resource category: the page may share its
// resources with other pages, which must stay as they were.
QPDFObjectHandle own_category(QPDFObjectHandle resources, const std::string& key)
{
    QPDFObjectHandle category = resources.getKey(key);
    category = category.isDictionary() ? category.unsafeShallowCopy() : QPDFObjectHandle::newDictionary();
    resources.replaceKey(key, category);
    return category;
}

struct Point {
    double x = 0;
    double y = 0;
};

Point device_to_page(const pdfium::Page& page, const Rendering& rendering, int x, int y)
{
    Point point;
    if (!FPDF_DeviceToPage(page.get(), 0, 0, rendering.width(), rendering.height(), 0, x, y, &point.x, &point.y))
        throw std::runtime_error("PDFium cannot convert a bitmap position");
    return point;
}

// cos and sin of a word angle, exact for the right angles.
std::pair<double, double> turn(int angle)
{
    switch (((angle % 360) + 360) % 360) {
    case 0: return {1, 0};
    case 90: return {0, 1};
    case 180: return {-1, 0};
    case 270: return {0, -1};
    default: {
        const double radians = angle * 3.14159265358979323846 / 180;
        return {std::cos(radians), std::sin(radians)};
    }
    }
}

// The invisible words, in drawing units (bitmap pixels, y upwards).
std::string text_layer(InvisibleFont& font, const std::string& font_name, const std::vector<const Word*>& words,
                       int height)
{
    std::string content;
    for (const Word* word : words) {
        const std::optional<std::u32string> text = decode_utf8(word->text);
        if (!text || text->empty()) continue;
        if (!std::all_of(text->begin(), text->end(), [&](char32_t c) { return font.supported(c); })) continue;
        const auto [left, top, right, bottom] = word->box;
        const bool upright = word->angle == 90 || word->angle == 270;
        const double size = upright ? right - left : bottom - top;
        if (size <= 0 || right <= left) continue;
        // The baseline runs along the box edge at the glyphs' feet and the
        // text starts at its reading start: bottom-left at 0, bottom-right
        // at 90 (reading upwards), top-right at 180, top-left at 270.
        const bool right_edge = word->angle == 90 || word->angle == 180;
        const bool top_edge = word->angle == 180 || word->angle == 270;
        const double x = right_edge ? right : left;
        const double y = top_edge ? height - top : height - bottom;
        const double length = upright ? bottom - top : right - left;
        const double width = font.advance(*text) * size;
        const double scaling = 100 * length / std::max(1.0, width);
        const auto [cosine, sine] = turn(word->angle);
        content += "q " + number(cosine) + " " + number(sine) + " " + number(-sine) + " " + number(cosine) + " " +
                   number(x) + " " + number(y) + " cm BT " + font_name + " " + number(size) + " Tf 3 Tr " +
                   number(scaling) + " Tz " + font.encode(*text + U" ") + " Tj ET Q\n";
    }
    return content;
}

} // namespace

OriginalPdf::OriginalPdf(std::shared_ptr<const std::string> bytes, std::unique_ptr<QPDF> pdf)
    : bytes_(std::move(bytes)), pdf_(std::move(pdf))
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*pdf_).getAllPages()) pages_.push_back(page.getObjectHandle());
}
OriginalPdf::~OriginalPdf() = default;
OriginalPdf::OriginalPdf(OriginalPdf&&) noexcept = default;
OriginalPdf& OriginalPdf::operator=(OriginalPdf&&) noexcept = default;


OriginalPdf open_original(std::shared_ptr<const std::string> bytes)
{
    std::unique_ptr<QPDF> pdf;
    try {
        pdf = parse(*bytes);
    } catch (const QPDFExc& error) {
        // A password, an unknown security handler or a broken encryption
        // dictionary all stop the parser: the file is encrypted all the same.
        if (error.getErrorCode() == qpdf_e_password || bytes->find("/Encrypt") != std::string::npos)
            throw ConversionError(ENCRYPTED);
        throw;
    }
    if (pdf->isEncrypted()) throw ConversionError(ENCRYPTED);
    QPDFObjectHandle root = pdf->getRoot();
    if (root.hasKey("/Perms")) throw ConversionError(SIGNED);
    if (QPDFObjectHandle form = root.getKey("/AcroForm"); form.isDictionary() && has_signature_field(form.getKey("/Fields")))
        throw ConversionError(SIGNED);
    return OriginalPdf(std::move(bytes), std::move(pdf));
}

struct PreservedPdf::State {
    std::shared_ptr<const std::string> bytes;
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFPageObjectHelper> pages;
    std::unique_ptr<InvisibleFont> font; // one for every page, made on first use
};

PreservedPdf::PreservedPdf(const OriginalPdf& original) : state_(std::make_unique<State>())
{
    // A second parse of the same bytes is a complete copy: catalog, document
    // information and file identifier included.
    state_->bytes = original.bytes();
    state_->pdf = parse(*state_->bytes);
    state_->pages = QPDFPageDocumentHelper(*state_->pdf).getAllPages();
}

PreservedPdf::~PreservedPdf() = default;

int PreservedPdf::page_count() const { return int(state_->pages.size()); }

void PreservedPdf::drop_annotations(int index, const std::vector<std::size_t>& positions)
{
    if (index < 0 || index >= int(state_->pages.size()) || positions.empty()) return;
    QPDFObjectHandle page = state_->pages[std::size_t(index)].getObjectHandle();
    QPDFObjectHandle annotations = page.getKey("/Annots");
    if (!annotations.isArray()) return;
    std::vector<QPDFObjectHandle> kept;
    std::size_t position = 0;
    for (QPDFObjectHandle annotation : annotations.aitems()) {
        if (!std::binary_search(positions.begin(), positions.end(), position++)) kept.push_back(annotation);
    }
    page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
}

void PreservedPdf::write(const std::filesystem::path& path)
{
    if (state_->font) state_->font->finish();
    // A damaged page tree (a /Count that is not the number of its pages)
    // would carry on into the result and fail in other readers: it is
    // written anew from the pages themselves, one level, each page holding
    // what it inherited. A sound tree stays as it was.
    QPDF& pdf = *state_->pdf;
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle count = root.getKey("/Count");
    const auto pages = static_cast<long long>(state_->pages.size());
    if (!count.isInteger() || count.getIntValue() != pages) {
        QPDFPageDocumentHelper(pdf).pushInheritedAttributesToPage();
        std::vector<QPDFObjectHandle> kids;
        for (QPDFPageObjectHelper& page : state_->pages) {
            QPDFObjectHandle object = page.getObjectHandle();
            object.replaceKey("/Parent", root);
            kids.push_back(object);
        }
        root.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
        root.replaceKey("/Count", QPDFObjectHandle::newInteger(pages));
    }
    // Written to a file of our own, whose last writes and close are checked
    // too: a disk that refuses any part of it is told with its own error.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    const auto refused = [&](int error) {
        return std::filesystem::filesystem_error("write the PDF", path, std::error_code(error, std::generic_category()));
    };
    if (!file) throw refused(errno);
    try {
        QPDFWriter writer(pdf);
        writer.setOutputFile(path.c_str(), file.get(), false);
        // The source's streams are written exactly as they were.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    } catch (const QPDFSystemError& error) {
        throw refused(error.getErrno());
    }
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) throw refused(errno != 0 ? errno : EIO);
    if (std::fclose(file.release()) != 0) throw refused(errno);
}

PreservedPdf clone_original(const OriginalPdf& original) { return PreservedPdf(original); }

bool merge_emphasis(PreservedPdf& target, int index, const pdfium::Page& page, const Rendering& rendering,
                    const Overlay& overlay, const PageAnalysis& analysis)
{
    PreservedPdf::State& state = *target.state_;
    if (index < 0 || index >= int(state.pages.size())) throw std::out_of_range("no such page in the copy");

    std::vector<const Word*> searchable;
    if (!analysis.has_hidden)
        for (const Word& word : analysis.words)
            if (word.origin == WordOrigin::Ocr && word.confidence >= MIN_OCR_CONFIDENCE) searchable.push_back(&word);
    // Only the painted part of the overlay is stored, in its place.
    const std::optional<OverlayImage> image =
        overlay.painted ? overlay_image(*state.pdf, overlay.image, *overlay.painted,
                                        overlay.patches.empty() ? std::vector{*overlay.painted} : overlay.patches)
                        : std::nullopt;
    if (!image && searchable.empty()) return false;

    // Drawing units are bitmap pixels with y upwards; the transform comes from
    // three converted corners, so page rotation and box offsets are included.
    const int w = rendering.width();
    const int h = rendering.height();
    const Point o = device_to_page(page, rendering, 0, h);
    const Point r = device_to_page(page, rendering, w, h);
    const Point t = device_to_page(page, rendering, 0, 0);

    QPDFPageObjectHelper& helper = state.pages[std::size_t(index)];
    QPDFObjectHandle page_object = helper.getObjectHandle();
    QPDFObjectHandle inherited = helper.getAttribute("/Resources", false);
    QPDFObjectHandle resources =
        inherited.isDictionary() ? inherited.unsafeShallowCopy() : QPDFObjectHandle::newDictionary();

    // In a tagged (accessible) document what we add is marked as an
    // artifact, outside the structure tree, so that screen readers pass it.
    QPDFObjectHandle mark = state.pdf->getRoot().getKey("/MarkInfo");
    const bool tagged = mark.isDictionary() && mark.getKey("/Marked").isBool() && mark.getKey("/Marked").getBoolValue();
    std::string content = tagged ? "\nQ\n/Artifact BMC\nq\n" : "\nQ\nq\n";
    if (QPDFObjectHandle box = helper.getMediaBox(); box.isRectangle()) {
        const QPDFObjectHandle::Rectangle rect = box.getArrayAsRectangle();
        content += number(std::min(rect.llx, rect.urx)) + " " + number(std::min(rect.lly, rect.ury)) + " " +
                   number(std::abs(rect.urx - rect.llx)) + " " + number(std::abs(rect.ury - rect.lly)) + " re W n\n";
    }
    // Eight decimals keep the pixel grid of the overlay on the rendering's
    // across the whole page (four would drift by a fraction of a pixel).
    content += number((r.x - o.x) / w, 8) + " " + number((r.y - o.y) / w, 8) + " " + number((t.x - o.x) / h, 8) + " " +
               number((t.y - o.y) / h, 8) + " " + number(o.x, 8) + " " + number(o.y, 8) + " cm\n";
    if (image) {
        const Rect& shown = *overlay.painted;
        QPDFObjectHandle images = own_category(resources, "/XObject");
        const std::string name = fresh_name(images, "/VrlOverlay");
        images.replaceKey(name, image->image);
        content += "q " + (image->fill ? *image->fill + " " : std::string()) + std::to_string(shown.right - shown.left) + " 0 0 " + std::to_string(shown.bottom - shown.top) +
                   " " + std::to_string(shown.left) + " " + std::to_string(h - shown.bottom) + " cm " + name + " Do Q\n";
    }
    if (!searchable.empty()) {
        if (!state.font) state.font = std::make_unique<InvisibleFont>(*state.pdf);
        QPDFObjectHandle fonts = own_category(resources, "/Font");
        const std::string name = fresh_name(fonts, "/VrlText");
        fonts.replaceKey(name, state.font->font());
        content += text_layer(*state.font, name, searchable, h);
    }
    content += tagged ? "Q\nEMC\n" : "Q\n";

    page_object.replaceKey("/Resources", resources);
    // The page's own content is enclosed in q ... Q so that nothing it leaves
    // in the graphics state moves or colours the overlay.
    page_object.addPageContents(state.pdf->newStream("q\n"), true);
    QPDFObjectHandle overlay_content = state.pdf->newStream();
    overlay_content.replaceStreamData(deflate(content), QPDFObjectHandle::newName("/FlateDecode"),
                                      QPDFObjectHandle::newNull());
    page_object.addPageContents(overlay_content, false);
    return true;
}

void check_copy(const std::filesystem::path& path, int pages, const std::vector<ReadPage>& read)
{
    {
        QPDF copy;
        copy.setSuppressWarnings(true);
        copy.processFile(path.c_str());
        const std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(copy).getAllPages();
        if (std::ssize(all) != pages) throw ConversionError(COPY_PAGES);
        for (const QPDFPageObjectHelper& page : all) {
            QPDFObjectHandle object = page.getObjectHandle();
            if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Page"))
                throw ConversionError(COPY_PAGES);
        }
    }
    const pdfium::Document copy(path);
    if (copy.page_count() != pages || std::ssize(read) > pages) throw ConversionError(COPY_PAGES);
    for (int index = 0; index < std::ssize(read); ++index) {
        const PageGuard watched(index);
        const ReadPage& source = read[std::size_t(index)];
        const PagePrints prints = text_prints(copy.page(index), source.print.letters);
        if ((source.changed ? prints.prefix : prints.whole) != source.print)
            throw ConversionError("La página " + std::to_string(index + 1) +
                                  " perdió su texto en la copia. Prueba el modo lectura o quita esa página.");
    }
}

} // namespace vorlin::pdf
