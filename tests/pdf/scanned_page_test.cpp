// Scanned pages through the PDF worker with the real OCR engine: a page
// scanned in black and white (one bit a pixel), and a page whose marks no
// reading makes sense of.

#include "app/pdf_worker.h"
#include "pdf/worker_job.h"
#include "core/errors.h"
#include "support/pdf_fixture.h"
#include "support/synthetic_page.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace vorlin::pdf_worker {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOTHING_READ = "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen.";
constexpr const char* NOTHING_READ_OCR_OFF =
    "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR.";
constexpr const char* UNREADABLE = "Página 1: el texto no se pudo leer con fiabilidad; revísalo.";

// A one-page PDF, A4, covered by a picture of one bit a pixel (1: white),
// `image` thresholded at half.
std::string one_bit_pdf(const RgbImage& image)
{
    const std::size_t row = (std::size_t(image.width) + 7) / 8;
    std::string bits(row * std::size_t(image.height), '\0');
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y)[0] >= 128) bits[std::size_t(y) * row + std::size_t(x) / 8] |= char(0x80 >> (x % 8));
    return test::raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> "
         "/Contents 4 0 R >>",
         test::raw_stream("", "q 595 0 0 842 0 0 cm /Im1 Do Q"),
         test::raw_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                              std::to_string(image.height) + " /ColorSpace /DeviceGray /BitsPerComponent 1",
                          bits)});
}

// Four lines of a letter on an A4 page at 300 dpi.
RgbImage letter_page()
{
    return test::draw_text_page({2480, 3508, 48, 180, 260, 80,
                                 {"Estimada señora García: le escribimos para avisar",
                                  "que el sábado cerraremos la oficina por obras.",
                                  "Puede recoger el impreso de inscripción el lunes,",
                                  "junto con la factura del último trimestre del año."}});
}

class ScannedPage : public testing::Test {
protected:
    nlohmann::json job(const std::string& pdf, bool preserve, const std::string& ocr)
    {
        const fs::path source = dir.write("escaneo.pdf", pdf);
        return {{"source", source.string()},
                {"output", preserve ? nlohmann::json((dir / "salida.pdf").string()) : nullptr},
                {"operation", preserve ? "preserve" : "analyse"},
                {"folder", dir.path().string()},
                {"cache", (dir / "cache").string()},
                {"progress", (dir / PROGRESS_FILE).string()},
                {"ocr", ocr}};
    }
    std::string failure(const nlohmann::json& job)
    {
        try {
            execute(job);
        } catch (const ConversionError& error) {
            return error.what();
        }
        return "";
    }

    test::TempDir dir;
};

TEST_F(ScannedPage, ABlackAndWhiteScanIsRead)
{
    const nlohmann::json read = execute(job(one_bit_pdf(letter_page()), false, "auto"));
    const std::string text = read["text"];
    for (const char* word : {"Estimada", "sábado", "inscripción", "trimestre"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    EXPECT_EQ(read["state"], "warnings");
    const auto warnings = read["warnings"].get<std::vector<std::string>>();
    EXPECT_EQ(std::find(warnings.begin(), warnings.end(), UNREADABLE), warnings.end()) << read["warnings"];
}

TEST_F(ScannedPage, NothingReadSaysWhatToDo)
{
    // A page of one bit a pixel with nothing on it: with OCR on, nothing is
    // there to read; with it off, OCR might find something.
    const std::string blank = one_bit_pdf(RgbImage(620, 877));
    EXPECT_EQ(failure(job(blank, false, "auto")), NOTHING_READ);
    EXPECT_EQ(failure(job(blank, false, "force")), NOTHING_READ);
    EXPECT_EQ(failure(job(blank, false, "off")), NOTHING_READ_OCR_OFF);
}

// Twelve lines of short strokes at random, across and down: marks the
// engine reads as something, none of it words.
RgbImage scribbles()
{
    RgbImage page(1240, 1754);
    std::mt19937 random(7);
    for (int line = 0; line < 12; ++line)
        for (int x = 100; x < 1100; x += 4 + int(random() % 30)) {
            const int top = 150 + line * 60 + int(random() % 10), length = 5 + int(random() % 25);
            const bool down = random() % 2;
            for (int i = 0; i < length; ++i)
                for (int t = 0; t < 3; ++t) std::fill_n(page.at(down ? x + t : x + i, down ? top + i : top + t), 3, 0);
        }
    return page;
}

TEST_F(ScannedPage, APageThatReadsPoorlyEveryWaySaysSo)
{
    const RgbImage page = scribbles();
    const std::string pdf =
        test::grey_image_pdf(page.width, page.height, [&](int x, int y) { return page.at(x, y)[0]; }, 595, 842);
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve ? "preserved" : "read");
        const nlohmann::json result = execute(job(pdf, preserve, "auto"));
        const auto warnings = result["warnings"].get<std::vector<std::string>>();
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), UNREADABLE), warnings.end()) << result["warnings"];
        // Counted among the results with warnings, whatever emphasis it got.
        EXPECT_NE(result["state"], "ok");
        if (!preserve) {
            EXPECT_EQ(result["state"], "warnings");
        }
    }
}

} // namespace
} // namespace vorlin::pdf_worker
