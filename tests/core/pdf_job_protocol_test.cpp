#include "core/pdf_job_protocol.h"
#include "core/limits.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlin {
namespace {

TEST(PdfJobProtocol, JobAndReportRoundTrip)
{
    const PdfJobFile file{{"/datos/fuente.pdf", "/datos/salida.pdf", Options(55, 3), 6000, OcrPolicy::Force},
                          "/tmp/trabajo",
                          "/tmp/cache",
                          "/tmp/trabajo/progress.txt"};
    const nlohmann::ordered_json written = file;
    EXPECT_EQ(written.dump(), R"({"source":"/datos/fuente.pdf","output":"/datos/salida.pdf","operation":"preserve",)"
                              R"("options":{"percent":55,"min_length":3},"folder":"/tmp/trabajo","cache":"/tmp/cache",)"
                              R"("progress":"/tmp/trabajo/progress.txt","ocr":"force","limit":6000})");
    const PdfJobFile read = nlohmann::json::parse(written.dump()).get<PdfJobFile>();
    EXPECT_EQ(read.job.source, file.job.source);
    EXPECT_EQ(read.job.output, file.job.output);
    EXPECT_EQ(read.job.options.percent(), 55);
    EXPECT_EQ(read.job.options.min_length(), 3);
    EXPECT_EQ(read.job.limit, 6000);
    EXPECT_EQ(read.job.ocr, OcrPolicy::Force);
    EXPECT_EQ(read.progress, file.progress);

    test::TempDir dir;
    const PdfJobResult result{"Hola", {"Página 1: aviso"}, 2, 1, ResultState::Partial};
    write_protocol_file(dir / REPORT_FILE, PdfJobReport{result, ""});
    const auto report = read_report(dir / REPORT_FILE);
    ASSERT_TRUE(report && report->result);
    EXPECT_EQ(report->result->text, "Hola");
    EXPECT_EQ(report->result->state, ResultState::Partial);
    write_protocol_file(dir / REPORT_FILE, PdfJobReport{std::nullopt, "El PDF está cifrado."});
    EXPECT_EQ(read_report(dir / REPORT_FILE)->message, "El PDF está cifrado.");
    EXPECT_EQ(read_report(dir / "ninguno.json"), std::nullopt);

    // A report of exactly MAX_REPORT bytes is read; one byte more is not
    // (the runner then gives its own "no report" message).
    write_protocol_file(dir / "justo.json", PdfJobReport{result, ""});
    std::string text = test::read_file(dir / "justo.json");
    text.resize(MAX_REPORT, ' ');
    std::ofstream(dir / "justo.json", std::ios::binary) << text;
    EXPECT_TRUE(read_report(dir / "justo.json"));
    std::ofstream(dir / "grande.json", std::ios::binary) << text << ' ';
    EXPECT_EQ(read_report(dir / "grande.json"), std::nullopt);
}

TEST(PdfJobProtocol, PathsThatAreNotUtf8TravelByteForByte)
{
    // A Latin-1 file name (possible on Linux) and its output: kept exactly,
    // UTF-8 paths stay plain strings.
    PdfJobFile file;
    file.job.source = std::string("/datos/caf\xe9 \xff.pdf");
    file.job.output = std::string("/datos/caf\xe9_vorlin.pdf");
    file.folder = "/tmp/trabajo";
    file.cache = "/tmp/caché";
    file.progress = "/tmp/trabajo/progress.txt";
    const nlohmann::ordered_json json = file;
    EXPECT_EQ(json["source"], (nlohmann::ordered_json{{"hex", "2f6461746f732f636166e920ff2e706466"}}));
    EXPECT_EQ(json["cache"], "/tmp/caché");
    const auto read = nlohmann::json::parse(json.dump()).get<PdfJobFile>();
    EXPECT_EQ(read.job.source, file.job.source);
    EXPECT_EQ(read.job.output, file.job.output);
    EXPECT_EQ(read.cache, file.cache);

    for (const char* bad : {R"({"hex": "2f6"})", R"({"hex": "zz"})", R"({"hexa": "2f"})"}) {
        nlohmann::json broken = json;
        broken["source"] = nlohmann::json::parse(bad);
        EXPECT_THROW(broken.get<PdfJobFile>(), nlohmann::json::exception) << bad;
    }
}

TEST(PdfJobProtocol, UnknownNamesAreRefused)
{
    const auto job = [](const std::string& operation, const std::string& ocr) {
        return nlohmann::json{{"source", "a.pdf"}, {"output", "b.pdf"}, {"operation", operation}, {"folder", "f"},
                              {"cache", "c"},      {"progress", "p"},   {"ocr", ocr}};
    };
    EXPECT_NO_THROW(job("analyse", "off").get<PdfJobFile>());
    EXPECT_THROW(job("copy", "off").get<PdfJobFile>(), nlohmann::json::exception);
    EXPECT_THROW(job("analyse", "always").get<PdfJobFile>(), nlohmann::json::exception);
    const nlohmann::json report = {{"status", "ok"},
                                   {"result", {{"text", ""}, {"warnings", nlohmann::json::array()}, {"words", 0},
                                               {"ocr_pages", 0}, {"state", "maybe"}}}};
    EXPECT_THROW(report.get<PdfJobReport>(), nlohmann::json::exception);
}

} // namespace
} // namespace vorlin
