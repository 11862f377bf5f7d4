// vorlin-convert on disks that refuse its writes: a full or read-only
// destination, report or temporary folder, and a result's name longer than
// the file system takes. Each failure is told in a sentence that names the
// disk, ends the run as a failed document does (exit status 1, no signal)
// and leaves nothing of the work in any of the folders: no half-written
// result or report, no work folder, no claim, no temporary file.
//
// The small disks are file systems in memory (tmpfs), mounted in a mount
// namespace of a child process; where the system allows none (no root, no
// user namespaces), those cases are skipped.

#include "core/errors.h"
#include "ocr/page_cache.h"
#include "support/pdf_fixture.h"
#include "support/synthetic_page.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace vorlin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* FILLER = "relleno";
constexpr const char* DESTINATION_FULL =
    "No queda espacio en el disco de destino: libera espacio o elige otra carpeta.";
constexpr const char* TEMPORARY_FULL =
    "No queda espacio en el disco de la carpeta temporal: libera espacio o cambia TMPDIR.";
constexpr const char* READ_ONLY = "El disco es de solo lectura. Elige otra carpeta de destino.";
constexpr const char* TEMPORARY_READ_ONLY = "La carpeta temporal está en un disco de solo lectura: cambia TMPDIR.";
constexpr const char* REPORT_FULL =
    "No queda espacio en el disco del informe: libera espacio o elige otro archivo de informe.";
constexpr const char* REPORT_READ_ONLY = "El disco del informe es de solo lectura: elige otro archivo de informe.";
constexpr const char* NAME_TOO_LONG =
    "El nombre del resultado es demasiado largo para el sistema de archivos. Usa un nombre más corto.";

// A small file system of its own at `at`: filled until `free_pages` pages
// are left, or read-only (and empty).
struct SmallDisk {
    fs::path at;
    long free_pages = 0;
    bool read_only = false;
    std::string report; // the bytes of "r.jsonl" on it before the run, if any
};

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_text(const char* file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    out.close();
    return bool(out);
}

// Makes this (child) process's mounts its own: a mount namespace, and
// where we are not root, a user namespace in which we are. Empty, or why
// it cannot be done here.
std::string own_mounts()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return failed("no mount namespace");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("no user namespace");
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "no user mapping in the new user namespace";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("no private mounts");
    return "";
}

long free_pages(const fs::path& at)
{
    struct statvfs disk {};
    return statvfs(at.c_str(), &disk) == 0 ? long(disk.f_bavail) : -1;
}

// Mounts `disk` and fills or seals it. Empty, or why tmpfs cannot be
// mounted here; throws when it is mounted but cannot be made as asked.
std::string make_disk(const SmallDisk& disk)
{
    if (mount("tmpfs", disk.at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0777") != 0)
        return failed("no tmpfs");
    if (disk.read_only) {
        if (mount(nullptr, disk.at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
            throw std::runtime_error(failed("remount read-only"));
        return "";
    }
    if (!disk.report.empty()) std::ofstream(disk.at / "r.jsonl", std::ios::binary) << disk.report;
    struct statvfs info {};
    if (statvfs(disk.at.c_str(), &info) != 0) throw std::runtime_error(failed("statvfs"));
    const int fd = open((disk.at / FILLER).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(failed("filler"));
    const std::string page(info.f_frsize, 'x');
    for (long left = long(info.f_bavail) - disk.free_pages; left > 0; --left)
        if (write(fd, page.data(), page.size()) != ssize_t(page.size())) break;
    close(fd);
    if (free_pages(disk.at) != disk.free_pages)
        throw std::runtime_error("the disk has " + std::to_string(free_pages(disk.at)) + " pages free");
    return "";
}

// Every entry below `folder`, by its relative name, sorted.
std::vector<std::string> held_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// What `body` answered, run in a child process with `disks` mounted in a
// namespace of its own, and what each of `watched` held afterwards; or
// {"skipped": why}.
json with_small_disks(const test::TempDir& dir, const std::vector<SmallDisk>& disks,
                      const std::vector<fs::path>& watched, const std::function<json()>& body)
{
    const fs::path answer = dir / "respuesta.json";
    const pid_t child = fork();
    if (child < 0) return {{"error", failed("fork")}};
    if (child == 0) {
        json told;
        int status = 0;
        try {
            std::string why = own_mounts();
            for (const SmallDisk& disk : disks)
                if (why.empty()) why = make_disk(disk);
            if (!why.empty()) {
                told = {{"skipped", why}};
            } else {
                told = body();
                for (const fs::path& folder : watched) told["held"].push_back(held_in(folder));
            }
        } catch (const std::exception& error) {
            told = {{"error", error.what()}};
            status = 1;
        }
        std::ofstream(answer) << told.dump();
        _exit(status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(answer);
    const json told = json::parse(in, nullptr, false);
    if (told.is_discarded()) return {{"error", "the child gave no answer, status " + std::to_string(status)}};
    return told;
}

// vorlin-convert with `args` and TMPDIR at `temporary`: its exit status
// (minus the signal that ended it, if one did) and what it wrote.
json convert_run(const test::TempDir& dir, const std::vector<std::string>& args, const fs::path& temporary)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.emplace_back(*variable);
    environment.push_back("TMPDIR=" + temporary.string());
    std::vector<std::string> argv = {VORLIN_CONVERT_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argv_c, env_c;
    for (std::string& arg : argv) argv_c.push_back(arg.data());
    for (std::string& variable : environment) env_c.push_back(variable.data());
    argv_c.push_back(nullptr);
    env_c.push_back(nullptr);
    const fs::path out = dir / "salida.txt", err = dir / "errores.txt";

    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(failed("fork"));
    if (child == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
        execve(argv_c[0], argv_c.data(), env_c.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {{"status", WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)},
            {"out", test::read_file(out)},
            {"err", test::read_file(err)}};
}

// A text of `words` different words, which a Word package cannot squeeze
// into a few pages.
std::string varied_text(int words)
{
    std::string text;
    unsigned state = 12345;
    for (int w = 0; w < words; ++w) {
        state = state * 1103515245u + 12345u;
        const int length = 3 + int((state >> 16) % 7);
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            text += char('a' + (state >> 16) % 26);
        }
        text += w % 12 == 11 ? "\n" : " ";
    }
    return text;
}

// The folders of one run: the sources, the results, the reports and the
// temporary folder, any of which may be a small disk.
struct Folders {
    test::TempDir dir;
    fs::path in = dir / "entrada";
    fs::path destination = dir / "destino";
    fs::path reports = dir / "informes";
    fs::path temporary = dir / "temporal";

    Folders()
    {
        for (const fs::path& folder : {in, destination, reports, temporary}) fs::create_directory(folder);
        dir.write("entrada/a.txt", "Hola mundo feliz.");
        dir.write("entrada/grande.txt", varied_text(40'000));
        dir.write("entrada/p.pdf", test::page_pdf("BT /F1 12 Tf 10 50 Td (Hola mundo feliz) Tj ET"));
        test::write_scan_pdf(in / "escaneo.pdf", 1);
    }
};

using Held = std::vector<std::vector<std::string>>; // destination, reports, temporary

TEST(SmallDisk, EveryRefusedWriteIsToldAndLeavesNothing)
{
    const std::vector<std::string> filler = {FILLER};
    const std::vector<std::string> nothing;
    // A line of an earlier run that ends a few bytes before the end of a
    // page: the next line is written in part, then refused.
    std::string earlier_line = R"({"source": "antes.txt", "state": "ok", "pad": "")";
    earlier_line.insert(earlier_line.size() - 1, std::string(4090 - earlier_line.size() - 3, 'x'));
    earlier_line += "}\n";
    const struct {
        const char* name;
        // The small disk: the folder of Folders it replaces, and how.
        fs::path Folders::*folder;
        long free_pages;
        bool read_only;
        std::string report; // a report there before the run, which must stay as it was
        std::function<std::vector<std::string>(const Folders&)> args;
        std::function<std::string(const Folders&)> sentence;
        std::function<Held(const Folders&)> held;
    } cases[] = {
        {"a result onto a full destination", &Folders::destination, 0, false, "",
         [](const Folders& f) { return std::vector<std::string>{"-d", f.destination, f.in / "a.txt"}; },
         [](const Folders&) { return DESTINATION_FULL; }, [&](const Folders&) { return Held{filler, nothing, nothing}; }},
        {"a result larger than what the destination has left", &Folders::destination, 8, false, "",
         [](const Folders& f) { return std::vector<std::string>{"-o", f.destination / "r.docx", f.in / "grande.txt"}; },
         [](const Folders&) { return DESTINATION_FULL; }, [&](const Folders&) { return Held{filler, nothing, nothing}; }},
        {"a report onto a full disk", &Folders::reports, 0, false, "",
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "--informe", f.reports / "r.jsonl", f.in / "a.txt"};
         },
         [](const Folders& f) {
             return "No se puede escribir el informe " + (f.reports / "r.jsonl").string() + ". " + REPORT_FULL;
         },
         // The result was whole before its line was refused: it stays.
         [&](const Folders&) { return Held{{"a_vorlin.docx"}, filler, nothing}; }},
        {"a line that fills the report's last page", &Folders::reports, 0, false, earlier_line,
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "--informe", f.reports / "r.jsonl", f.in / "a.txt"};
         },
         [](const Folders& f) {
             return "No se puede escribir el informe " + (f.reports / "r.jsonl").string() + ". " + REPORT_FULL;
         },
         [&](const Folders&) { return Held{{"a_vorlin.docx"}, {"r.jsonl", FILLER}, nothing}; }},
        {"a PDF's job in a full temporary folder", &Folders::temporary, 0, false, "",
         [](const Folders& f) { return std::vector<std::string>{"-d", f.destination, f.in / "p.pdf"}; },
         [](const Folders&) { return TEMPORARY_FULL; }, [&](const Folders&) { return Held{nothing, nothing, filler}; }},
        {"a PDF's job file where only its folders fit", &Folders::temporary, 2, false, "",
         [](const Folders& f) { return std::vector<std::string>{"-d", f.destination, f.in / "p.pdf"}; },
         [](const Folders&) { return TEMPORARY_FULL; }, [&](const Folders&) { return Held{nothing, nothing, filler}; }},
        // The worker's own writes. A preserved copy goes to the work folder
        // beside its result; the pages' scratch images to the job folder.
        {"a preserved PDF larger than what the destination has left", &Folders::destination, 8, false, "",
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "-f", "original", "--ocr=no", f.in / "escaneo.pdf"};
         },
         [](const Folders&) { return DESTINATION_FULL; }, [&](const Folders&) { return Held{filler, nothing, nothing}; }},
        {"a PDF's progress and report where only its job fits", &Folders::temporary, 3, false, "",
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "--modo-pdf=lectura", f.in / "p.pdf"};
         },
         [](const Folders&) { return TEMPORARY_FULL; }, [&](const Folders&) { return Held{nothing, nothing, filler}; }},
        // Room for the job's files, the progress and the report, not for
        // the page's image.
        {"a scanned page's image, preserved", &Folders::temporary, 12, false, "",
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "-f", "original", f.in / "escaneo.pdf"};
         },
         [](const Folders&) { return TEMPORARY_FULL; }, [&](const Folders&) { return Held{nothing, nothing, filler}; }},
        {"a scanned page's image, read", &Folders::temporary, 12, false, "",
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "--modo-pdf=lectura", f.in / "escaneo.pdf"};
         },
         [](const Folders&) { return TEMPORARY_FULL; }, [&](const Folders&) { return Held{nothing, nothing, filler}; }},
        // Nor for the report that says so: no half of it is read.
        {"a scanned page where only its job fits", &Folders::temporary, 3, false, "",
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "--modo-pdf=lectura", f.in / "escaneo.pdf"};
         },
         [](const Folders&) { return TEMPORARY_FULL; }, [&](const Folders&) { return Held{nothing, nothing, filler}; }},
        {"a read-only destination", &Folders::destination, 0, true, "",
         [](const Folders& f) { return std::vector<std::string>{"-d", f.destination, f.in / "a.txt"}; },
         [](const Folders&) { return READ_ONLY; }, [&](const Folders&) { return Held{nothing, nothing, nothing}; }},
        {"a named result on a read-only disk", &Folders::destination, 0, true, "",
         [](const Folders& f) { return std::vector<std::string>{"-o", f.destination / "r.docx", f.in / "a.txt"}; },
         [](const Folders&) { return READ_ONLY; }, [&](const Folders&) { return Held{nothing, nothing, nothing}; }},
        {"a report on a read-only disk", &Folders::reports, 0, true, "",
         [](const Folders& f) {
             return std::vector<std::string>{"-d", f.destination, "--informe", f.reports / "r.jsonl", f.in / "a.txt"};
         },
         [](const Folders& f) {
             return "No se puede escribir el informe " + (f.reports / "r.jsonl").string() + ". " + REPORT_READ_ONLY;
         },
         [&](const Folders&) { return Held{nothing, nothing, nothing}; }},
        {"a PDF's job in a read-only temporary folder", &Folders::temporary, 0, true, "",
         [](const Folders& f) { return std::vector<std::string>{"-d", f.destination, f.in / "p.pdf"}; },
         [](const Folders&) { return TEMPORARY_READ_ONLY; },
         [&](const Folders&) { return Held{nothing, nothing, nothing}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Folders f;
        const json run = with_small_disks(f.dir, {{f.*c.folder, c.free_pages, c.read_only, c.report}},
                                          {f.destination, f.reports, f.temporary}, [&] {
                                              json told = convert_run(f.dir, c.args(f), f.temporary);
                                              if (fs::exists(f.reports / "r.jsonl"))
                                                  told["report"] = test::read_file(f.reports / "r.jsonl");
                                              return told;
                                          });
        if (run.contains("skipped")) GTEST_SKIP() << "no small disk can be mounted here: " << run["skipped"];
        ASSERT_FALSE(run.contains("error")) << run["error"];
        const std::string err = run["err"];
        EXPECT_EQ(run["status"], 1) << err;
        EXPECT_NE(err.find(c.sentence(f) + "\n"), std::string::npos) << err;
        EXPECT_EQ(run["held"].get<Held>(), c.held(f));
        if (!c.report.empty()) EXPECT_EQ(run["report"], c.report) << "the refused line was not taken back";
    }
}

TEST(SmallDisk, AnOcrCacheEntryRefusedByAFullTemporaryFolderIsToldAndLeavesNothing)
{
    const Folders f;
    const fs::path document = f.temporary / "vorlin-ocr-session-x" / "documento";
    const json run = with_small_disks(f.dir, {{f.temporary, 0, false}}, {f.temporary}, [&] {
        try {
            ocr::write_cache_entry(ocr::cache_entry(document, 0, ANALYSIS_DPI),
                                   {{"hola", {}, Box{1, 2, 3, 4}, WordOrigin::Ocr, 80, 0}});
            return json{{"message", ""}};
        } catch (const DiskRefusal& error) {
            return json{{"message", error.what()}, {"disk", error.disk() == Disk::Temporary ? "temporal" : "destino"}};
        }
    });
    if (run.contains("skipped")) GTEST_SKIP() << "no small disk can be mounted here: " << run["skipped"];
    ASSERT_FALSE(run.contains("error")) << run["error"];
    EXPECT_EQ(run["message"], TEMPORARY_FULL);
    EXPECT_EQ(run["disk"], "temporal");
    // The document's folder, made for the entry, stays with its session;
    // no part of the entry does.
    EXPECT_EQ(run["held"][0].get<std::vector<std::string>>(),
              (std::vector<std::string>{"relleno", "vorlin-ocr-session-x", "vorlin-ocr-session-x/documento"}));
}

// Names longer than a file system takes (255 bytes on most): the result's
// name, made from the document's or given, is refused as such.
TEST(SmallDisk, AResultNameTooLongForTheFileSystemIsToldAndLeavesNothing)
{
    const Folders f;
    const fs::path source = f.dir.write("entrada/" + std::string(245, 'n') + ".txt", "Hola mundo.");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"made from the document's", {"-d", f.destination, source}},
        {"given", {"-o", f.destination / (std::string(300, 'r') + ".docx"), f.in / "a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json run = convert_run(f.dir, c.args, f.temporary);
        const std::string err = run["err"];
        EXPECT_EQ(run["status"], 1) << err;
        EXPECT_NE(err.find(std::string(NAME_TOO_LONG) + "\n"), std::string::npos) << err;
        EXPECT_TRUE(held_in(f.destination).empty());
        EXPECT_TRUE(held_in(f.temporary).empty());
    }
}

} // namespace
} // namespace vorlin
