/*
 * Tests verify_inventory and inventory_files against a small OCR runtime built in a temporary
 * folder, where the manifest holds digests computed from the files just written. A test edits the
 * files or the in-memory digest table, rewrites the manifest if the table changed, and then checks
 * which error comes back. Refusals are compared by their exact Spanish message, so rewording one
 * in the checker breaks these tests. The last test runs the same check on the runtime folder named
 * by a build macro.
 */
#include "ocr/integrity.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorlin::ocr {
namespace {

namespace fs = std::filesystem;

// A small runtime folder with a manifest written from the real digests,
// which each case may then change.
class Runtime : public testing::Test {
protected:
    void SetUp() override
    {
        files = nlohmann::ordered_json::object();
        for (const char* name : {"bin/tesseract", "tessdata/spa.traineddata", "tessdata/eng.traineddata",
                                 "tessdata/osd.traineddata", "lib/extra.so"})
            dir.write(name, std::string("contenido de ") + name);
        // lib/extra.so is written above but left out here, so the starting manifest has four
        // entries for five files.
        for (const char* name : {"bin/tesseract", "tessdata/spa.traineddata", "tessdata/eng.traineddata",
                                 "tessdata/osd.traineddata"})
            files[name] = sha256_file(dir / name);
        write_manifest();
    }

    // The prefix goes in front of the JSON as raw bytes, which lets a case spoil the encoding
    // while the JSON itself stays valid.
    void write_manifest(const std::string& prefix = "")
    {
        dir.write("manifest.json", prefix + nlohmann::ordered_json{{"version", 1}, {"files", files}}.dump());
    }

    // Turns the outcome into one comparable string: empty when the folder is accepted, the message
    // for an IntegrityError, and a fixed word for filesystem or JSON exceptions, whose own texts
    // come from the libraries.
    std::string failure()
    {
        try {
            verify_inventory(dir.path(), "bin/tesseract");
            return "";
        } catch (const IntegrityError& error) {
            return error.what();
        } catch (const fs::filesystem_error&) {
            return "filesystem";
        } catch (const nlohmann::json::exception&) {
            return "json";
        }
    }

    test::TempDir dir;
    test::TempDir outside;
    // Changes here reach the disk only through write_manifest().
    nlohmann::ordered_json files;
};

TEST_F(Runtime, AcceptsThePackagedFolderAndKeepsOtherMembers)
{
    const auto manifest = verify_inventory(dir.path(), "bin/tesseract");
    EXPECT_EQ(manifest["version"], 1);
    const Inventory inventory = inventory_files(dir.path(), "bin/tesseract");
    ASSERT_EQ(inventory.files.size(), 4u);
    EXPECT_EQ(inventory.files[0].first, "bin/tesseract");
    EXPECT_EQ(inventory.files[0].second, dir / "bin/tesseract");
}

TEST_F(Runtime, RefusesWhatWasNotPackaged)
{
    const std::string invalid = "Entrada de inventario OCR no válida";
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string message;
    };
    // Each case aims at one fault. The changed byte keeps the file length, so only the digest can
    // reveal it, and the bad paths carry 64 valid hex digits, so the path alone is at fault.
    const Case cases[] = {
        {"one changed byte", [&] { dir.write("tessdata/eng.traineddata", "contenido de tessdata/eng.traineddatA"); },
         "El hash OCR no coincide: tessdata/eng.traineddata"},
        {"missing osd entry", [&] { files.erase("tessdata/osd.traineddata"); write_manifest(); }, "Inventario OCR incompleto"},
        {"upper-case digest", [&] {
             std::string digest = files["tessdata/spa.traineddata"];
             // std::toupper needs a value in unsigned char range, hence the inner cast.
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             files["tessdata/spa.traineddata"] = digest;
             write_manifest();
         }, invalid},
        {"63 digits", [&] { files["lib/extra.so"] = std::string(63, 'a'); write_manifest(); }, invalid},
        {"65 digits", [&] { files["lib/extra.so"] = std::string(65, 'a'); write_manifest(); }, invalid},
        {"dot-dot component", [&] { files["tessdata/../x"] = std::string(64, 'a'); write_manifest(); }, invalid},
        {"leading slash", [&] { files["/etc/passwd"] = std::string(64, 'a'); write_manifest(); }, invalid},
        {"backslash", [&] { files["bin\\x"] = std::string(64, 'a'); write_manifest(); }, invalid},
        {"colon", [&] { files["c:x"] = std::string(64, 'a'); write_manifest(); }, invalid},
        {"value not text", [&] { files["lib/extra.so"] = 5; write_manifest(); }, invalid},
        {"files not an object", [&] { dir.write("manifest.json", R"({"files": []})"); }, "Inventario OCR no válido"},
        {"byte-order mark", [&] { write_manifest("\xEF\xBB\xBF"); },
         "El manifiesto OCR no es UTF-8 sin marca de orden de bytes"},
        {"not JSON", [&] { dir.write("manifest.json", "{files"); }, "json"},
        {"listed folder", [&] { files["tessdata"] = std::string(64, 'a'); write_manifest(); }, "Ruta OCR fuera del paquete: tessdata"},
        {"missing listed file", [&] { files["lib/none.so"] = std::string(64, 'a'); write_manifest(); }, "filesystem"},
        {"link out of the folder", [&] {
             outside.write("x", "fuera");
             fs::create_symlink(outside / "x", dir / "lib/out.so");
             // The digest matches the link's target, so the refusal can only come from where the
             // link leads.
             files["lib/out.so"] = sha256_file(outside / "x");
             write_manifest();
         }, "Ruta OCR fuera del paquete: out.so"},
        {"manifest linked from outside", [&] {
             outside.write("manifest.json", nlohmann::ordered_json{{"files", files}}.dump());
             // create_symlink fails if the path already exists, so the real manifest has to go
             // first.
             fs::remove(dir / "manifest.json");
             fs::create_symlink(outside / "manifest.json", dir / "manifest.json");
         }, "Ruta OCR fuera del paquete: manifest.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the digest table, the five files and the manifest between cases. It deletes
        // nothing, so extras such as lib/out.so stay behind, unlisted.
        SetUp();
        c.change();
        EXPECT_EQ(failure(), c.message);
    }
}

TEST_F(Runtime, LinksInsideTheFolderAndUnlistedFilesAreFine)
{
    fs::create_symlink(dir / "lib/extra.so", dir / "lib/alias.so");
    files["lib/alias.so"] = sha256_file(dir / "lib/extra.so");
    write_manifest();
    dir.write("lib/unlisted", "nadie lo mira");
    EXPECT_EQ(failure(), "");
}

TEST_F(Runtime, BundleLocations)
{
    test::TempDir bundle;
    for (const char* location : {"Frameworks/ocr", "Resources/ocr"}) fs::create_directories(bundle / location);
    // Only the last folder is removed: fs::copy creates the target directory but not its parents.
    // Frameworks/ocr stays empty.
    fs::remove_all(bundle / "Resources/ocr");
    fs::copy(dir.path(), bundle / "Resources/ocr", fs::copy_options::recursive);
    EXPECT_NO_THROW(verify_inventory(bundle / "Resources/ocr", "bin/tesseract", bundle.path()));
    try {
        // The same folder passes without the bundle argument, so its location is the only reason
        // to refuse it.
        verify_inventory(dir.path(), "bin/tesseract", bundle.path());
        ADD_FAILURE();
    } catch (const IntegrityError& error) {
        EXPECT_STREQ(error.what(), "Ubicación del OCR ajena al bundle");
    }
}

TEST(BuiltRuntime, TheBuildMakesAVerifiedRuntime)
{
    EXPECT_NO_THROW(verify_inventory(VORLIN_OCR_RUNTIME, "bin/tesseract"));
}

} // namespace
} // namespace vorlin::ocr
