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
                          "/tmp/trabajo/progress.json"};
    const nlohmann::ordered_json written = file;
    EXPECT_EQ(written.dump(), R"({"source":"/datos/fuente.pdf","output":"/datos/salida.pdf","operation":"preserve",)"
                              R"("options":{"percent":55,"min_length":3},"folder":"/tmp/trabajo","cache":"/tmp/cache",)"
                              R"("progress":"/tmp/trabajo/progress.json","ocr":"force","limit":6000})");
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

// The runner reads the progress file while the worker rewrites it: what is
// half-written or out of range is no progress.
TEST(PdfJobProtocol, ProgressIsReadOnlyWhole)
{
    test::TempDir dir;
    const std::filesystem::path file = dir / PROGRESS_FILE;
    write_progress(file, {47, 2, 4, true, 123});
    EXPECT_EQ(read_progress(file), (PdfProgress{47, 2, 4, true, 123}));
    EXPECT_EQ(read_progress(dir / "ninguno.json"), std::nullopt);
    const std::string whole = R"({"percent":47,"done":2,"pages":4,"ocr":true,"text":123})";
    ASSERT_EQ(test::read_file(file), whole);
    struct Case {
        const char* what;
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"empty", "", false},
        {"half-written", whole.substr(0, 20), false},
        {"a bare number, as old workers wrote", "40", false},
        {"more pages done than there are", R"({"percent":47,"done":5,"pages":4,"ocr":true,"text":0})", false},
        {"more pages than any PDF may have", R"({"percent":47,"done":1,"pages":501,"ocr":true,"text":0})", false},
        {"a negative share", R"({"percent":-1,"done":0,"pages":4,"ocr":false,"text":0})", false},
        {"negative text", R"({"percent":1,"done":0,"pages":4,"ocr":false,"text":-5})", false},
        {"a wrong type", R"({"percent":"1","done":0,"pages":4,"ocr":false,"text":0})", false},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(read_progress(file).has_value(), c.read) << c.what;
    }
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
    file.progress = "/tmp/trabajo/progress.json";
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
