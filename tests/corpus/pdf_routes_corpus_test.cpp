// Every PDF of the shared corpus through both PDF routes with real workers:
// a result, or one of the program's own messages; never a crash, a hang, a
// child process or a folder left behind. Skipped without the corpus.

#include "service/pdf_job_runner.h"
#include "service/service.h"
#include "support/processes.h"
#include "support/own_temporary_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> MESSAGES = {
    "El PDF no está disponible o supera el límite de 32 MB.",
    "El PDF supera el límite de 32 MB.",
    "El PDF está cifrado. Usa una copia sin protección.",
    "El PDF contiene una firma digital o un campo de firma. Usa una copia sin firma.",
    "El PDF supera el límite de 500 páginas.",
    "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo.",
    "La página supera el límite de 16 millones de píxeles para el análisis PDF/OCR.",
    "La página contiene demasiado texto para el análisis visual.",
    "El documento supera el límite de 50 páginas con OCR. Divídelo en partes.",
    "El texto del PDF supera el límite de 1.000.000 de caracteres.",
    "El PDF supera el límite de 100.000 palabras con énfasis.",
    "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR.",
    "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen.",
    "No se pudo analizar este PDF. Puede estar dañado o usar elementos no compatibles.",
    "Este PDF necesita más memoria de la que Vorlin Reader puede dedicarle. Divídelo en partes o guárdalo con "
    "imágenes de menor resolución y vuelve a intentarlo.",
    "El texto contiene caracteres de control no compatibles con el documento.",
    "El texto supera el límite de 100.000 palabras.",
    "El OCR agotó el tiempo de esta página. Divide el documento o mejora el escaneo.",
};

TEST(CorpusPdfRoutes, EveryPdfConvertsInBothModesOrSaysWhy)
{
    const fs::path corpus = test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "shared corpus not present";
    pdf_runner_settings().program = fs::path(VORLIN_PDF_WORKER_EXE);
    // Job folders go to a temporary folder of this test's own, the one
    // judged below.
    const test::OwnTemporaryFolder tmp;
    test::TempDir out;
    int converted = 0, refused = 0;
    for (const char* folder : {"pdf", "pdf/broken"}) {
        for (const auto& entry : fs::directory_iterator(corpus / folder)) {
            if (entry.path().extension() != ".pdf") continue;
            for (const char* target : {"preservado.pdf", "lectura.docx"}) {
                SCOPED_TRACE(entry.path().filename().string() + " -> " + target);
                fs::remove(out / target);
                try {
                    const Result result = convert(entry.path(), out / target);
                    EXPECT_TRUE(fs::exists(result.target));
                    ++converted;
                } catch (const ConversionError& error) {
                    EXPECT_TRUE(MESSAGES.contains(error.what())) << error.what();
                    ++refused;
                }
                EXPECT_EQ(test::child_processes(), 0);
            }
        }
    }
    for (const auto& entry : fs::directory_iterator(out.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".vorlin-", 0), std::string::npos) << entry.path();
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_NE(entry.path().filename().string().rfind("vorlin-pdf-job-", 0), 0u) << entry.path();
    EXPECT_GT(converted, 80);
    std::printf("%d conversions, %d refusals\n", converted, refused);
}

} // namespace
} // namespace vorlin
