#include "support/pdf_fixture.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <zlib.h>

namespace vorlin::test {

namespace {

QPDFObjectHandle rectangle(const std::array<double, 4>& box)
{
    return QPDFObjectHandle::newArray({QPDFObjectHandle::newReal(box[0], 2), QPDFObjectHandle::newReal(box[1], 2),
                                       QPDFObjectHandle::newReal(box[2], 2), QPDFObjectHandle::newReal(box[3], 2)});
}

QPDFObjectHandle resources(QPDF& pdf, const FixturePage& page)
{
    const int form_depth = page.form_depth;
    const std::string& f1_unicode = page.f1_unicode;
    QPDFObjectHandle image = pdf.newStream(std::string("\x40\xC0\xC0\x40", 4));
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(2));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(2));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

    // Forms nested form_depth deep, the innermost drawing the image (or
    // its own content).
    const auto form_of = [&](const std::string& content) {
        QPDFObjectHandle form = pdf.newStream(content);
        QPDFObjectHandle dict = form.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", rectangle({0, 0, 200, 200}));
        return form;
    };
    QPDFObjectHandle inner = image;
    std::string inner_name = "/Im1";
    int levels = form_depth;
    if (!page.form_content.empty()) {
        inner = form_of(page.form_content);
        inner_name = "/Fm1";
        --levels;
    }
    for (int level = 0; level < levels; ++level) {
        const bool twice = page.form_twice && inner_name == "/Fm1";
        QPDFObjectHandle form = form_of("q 50 0 0 50 0 0 cm " + inner_name + " Do Q" + (twice ? " /Fm2 Do" : ""));
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey(inner_name, inner);
        if (twice) xobjects.replaceKey("/Fm2", inner);
        QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
        own.replaceKey("/XObject", xobjects);
        form.getDict().replaceKey("/Resources", own);
        inner = form;
        inner_name = "/Fm1";
    }

    const auto font = [](const char* base) {
        return QPDFObjectHandle::parse(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + base +
                                       " /Encoding /WinAnsiEncoding >>");
    };
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle regular = font("Helvetica");
    if (!f1_unicode.empty()) {
        const std::string pairs = f1_unicode;
        std::size_t count = 0;
        for (std::size_t at = pairs.find('<'); at != std::string::npos; at = pairs.find('<', at + 1)) ++count;
        regular.replaceKey("/ToUnicode",
                           pdf.newStream("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                                         "/CMapName /Fixture-UCS def /CMapType 2 def\n"
                                         "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                                         std::to_string(count / 2) + " beginbfchar " + pairs +
                                         " endbfchar\nendcmap CMapName currentdict /CMapResource defineresource pop "
                                         "end end\n"));
    }
    fonts.replaceKey("/F1", regular);
    QPDFObjectHandle bold = font("Helvetica-Bold");
    bold.replaceKey("/FontDescriptor",
                    QPDFObjectHandle::parse("<< /Type /FontDescriptor /FontName /Helvetica-Bold /Flags 32 "
                                            "/FontBBox [-170 -228 1003 962] /ItalicAngle 0 /Ascent 718 "
                                            "/Descent -207 /CapHeight 718 /StemV 140 /FontWeight 700 >>"));
    fonts.replaceKey("/F2", bold);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im1", image);
    xobjects.replaceKey("/Fm1", inner);
    QPDFObjectHandle result = QPDFObjectHandle::newDictionary();
    result.replaceKey("/Font", fonts);
    result.replaceKey("/XObject", xobjects);
    return result;
}

// A page covered by one grey image whose Flate data is `compressed`.
std::string image_page_pdf(const std::string& compressed, std::uint64_t pixels_x, std::uint64_t pixels_y, double width,
                           double height)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle image = pdf.newStream();
    image.replaceStreamData(compressed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(static_cast<long long>(pixels_x)));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(static_cast<long long>(pixels_y)));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im1", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", rectangle({0, 0, width, height}));
    char content[96];
    std::snprintf(content, sizeof content, "q %.2f 0 0 %.2f 0 0 cm /Im1 Do Q", width, height);
    page.replaceKey("/Contents", pdf.newStream(content));
    page.replaceKey("/Resources", resources);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

} // namespace

std::string make_pdf(const FixturePdf& spec)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    for (const FixturePage& page : spec.pages) {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        dict.replaceKey("/MediaBox", rectangle(page.media_box));
        if (page.crop_box) dict.replaceKey("/CropBox", rectangle(*page.crop_box));
        if (page.rotate) dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(page.rotate));
        dict.replaceKey("/Contents", pdf.newStream(page.content));
        QPDFObjectHandle own = resources(pdf, page);
        if (page.shared_resources)
            pdf.getRoot().getKey("/Pages").replaceKey("/Resources", pdf.makeIndirectObject(own));
        else
            dict.replaceKey("/Resources", own);
        if (!page.annotations.empty()) {
            QPDFObjectHandle annotations = QPDFObjectHandle::newArray();
            for (const std::string& drawn : page.annotations) {
                const double left = 105 + 45.0 * double(annotations.getArrayNItems());
                QPDFObjectHandle appearance = pdf.newStream(drawn);
                appearance.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                appearance.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
                appearance.getDict().replaceKey("/BBox", rectangle({0, 0, 40, 40}));
                QPDFObjectHandle annotation = pdf.makeIndirectObject(
                    QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square >>"));
                annotation.replaceKey("/Rect", rectangle({left, 20, left + 40, 60}));
                QPDFObjectHandle kinds = QPDFObjectHandle::newDictionary();
                kinds.replaceKey("/N", appearance);
                annotation.replaceKey("/AP", kinds);
                annotations.appendItem(annotation);
            }
            dict.replaceKey("/Annots", annotations);
        }
        pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(dict)), false);
    }

    QPDFObjectHandle root = pdf.getRoot();
    if (spec.tagged) {
        root.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
        QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
        QPDFObjectHandle paragraph = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructElem /S /P /K 0 >>"));
        paragraph.replaceKey("/P", tree);
        if (!spec.pages.empty()) paragraph.replaceKey("/Pg", QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle());
        tree.replaceKey("/K", QPDFObjectHandle::newArray({paragraph}));
        root.replaceKey("/StructTreeRoot", tree);
    }
    if (spec.perms) root.replaceKey("/Perms", QPDFObjectHandle::parse("<< /DocMDP << /Type /Sig >> >>"));
    if (!spec.fields.empty()) {
        QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
        form.replaceKey("/Fields", QPDFObjectHandle::parse(spec.fields));
        root.replaceKey("/AcroForm", form);
    } else if (spec.signature_field || spec.text_field) {
        QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            spec.signature_field ? "<< /FT /Sig /T (Firma) /Subtype /Widget /Rect [0 0 0 0] >>"
                                 : "<< /FT /Tx /T (Nombre) /Subtype /Widget /Rect [0 0 10 10] >>"));
        QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
        form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
        root.replaceKey("/AcroForm", form);
    }

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    if (spec.encrypt)
        writer.setR6EncryptionParameters(spec.user_password.c_str(), "propietario", true, true, true, true, true,
                                         true, qpdf_r3p_full, true);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string page_pdf(const std::string& content, double width, double height)
{
    FixturePdf spec;
    spec.pages.push_back(FixturePage{{0, 0, width, height}, std::nullopt, 0, content});
    return make_pdf(spec);
}

std::string grey_image_pdf(int pixels_x, int pixels_y, const std::function<std::uint8_t(int, int)>& grey,
                           double width, double height)
{
    z_stream zs{};
    if (deflateInit(&zs, 6) != Z_OK) throw std::runtime_error("deflateInit");
    std::string compressed;
    std::vector<unsigned char> row(static_cast<std::size_t>(pixels_x));
    std::vector<unsigned char> out(1 << 16);
    for (int y = 0; y <= pixels_y; ++y) {
        const bool last = y == pixels_y;
        if (!last)
            for (int x = 0; x < pixels_x; ++x) row[std::size_t(x)] = grey(x, y);
        zs.next_in = row.data();
        zs.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);

    return image_page_pdf(compressed, std::uint64_t(pixels_x), std::uint64_t(pixels_y), width, height);
}

std::string raw_pdf(const std::vector<std::string>& objects)
{
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t table = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

std::string raw_stream(const std::string& entries, const std::string& data)
{
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string deflated_zeros(std::uint64_t length)
{
    // Raw deflate of one block of zeros ended by a full flush: nothing after
    // it refers back into it, so the same bytes may follow themselves.
    constexpr std::size_t BLOCK = 16u << 20;
    const auto raw = [](std::size_t size, int flush) {
        z_stream zs{};
        if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
        std::vector<unsigned char> in(size), out(deflateBound(&zs, uLong(size)) + 64);
        zs.next_in = in.data();
        zs.avail_in = uInt(size);
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        deflate(&zs, flush);
        std::string bytes(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
        deflateEnd(&zs);
        return bytes;
    };
    const std::string block = raw(BLOCK, Z_FULL_FLUSH);
    std::string stream = "\x78\xda";
    for (std::uint64_t i = 0; i < length / BLOCK; ++i) stream += block;
    stream += raw(std::size_t(length % BLOCK), Z_FINISH);
    // Adler-32 of zeros: its first sum stays 1, its second counts the bytes.
    const std::uint32_t adler = std::uint32_t(length % 65521) << 16 | 1u;
    for (int shift = 24; shift >= 0; shift -= 8) stream += char((adler >> shift) & 0xff);
    return stream;
}

std::string run_tool(std::string command, const std::filesystem::path& file)
{
    const std::string quoted = "'" + file.string() + "'";
    if (const auto at = command.find("{}"); at != std::string::npos)
        command.replace(at, 2, quoted);
    else
        command += " " + quoted;
    std::string out;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

} // namespace vorlin::test
