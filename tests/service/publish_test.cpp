#include "service/service.h"

#include "core/process.h"
#include "core/work_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

// Replaces publication's system calls for one test and puts them back.
class FailingCalls {
public:
    FailingCalls() : saved_(publish_calls()) {}
    ~FailingCalls() { publish_calls() = saved_; }
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;

    static std::function<int(const char*, const char*)> refuse(int error)
    {
        return [error](const char*, const char*) {
            errno = error;
            return -1;
        };
    }

private:
    PublishCalls saved_;
};

TEST(Publish, NeverReplacesAndReportsFailures)
{
    test::TempDir dir;
    const auto output = dir.write("out", "nuevo");
    dir.write("taken", "viejo");
    try {
        publish(output, dir / "taken");
        ADD_FAILURE();
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El destino acaba de crearse. Elige otro nombre.");
    }
    EXPECT_EQ(test::read_file(dir / "taken"), "viejo");
    try {
        publish(dir / "missing", dir / "t");
        ADD_FAILURE();
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "No se pudo guardar el resultado en la carpeta de destino.");
    }
    EXPECT_THROW(publish(output, dir / "t", [] { return true; }), Cancelled);
    EXPECT_FALSE(fs::exists(dir / "t"));
    publish(output, dir / "t");
    EXPECT_TRUE(fs::equivalent(output, dir / "t"));
}

TEST(Publish, EachFallbackPublishesOrLeavesNothing)
{
    const struct {
        const char* name;
        int link_error;   // 0: the real call
        int rename_error; // 0: the real call
        int write_error;  // 0: the real call
        std::string message; // empty: published
        bool output_kept;    // the work file stays (link or copy) or moved (rename)
    } cases[] = {
        {"hard link", 0, 0, 0, "", true},
        {"no links: rename without replacing", EPERM, 0, 0, "", false},
        {"links across devices: rename", EXDEV, 0, 0, "", false},
        {"neither: copy", EOPNOTSUPP, EINVAL, 0, "", true},
        {"no rename syscall: copy", EMLINK, ENOSYS, 0, "", true},
        {"copy onto a full disk", EPERM, EINVAL, ENOSPC,
         "No queda espacio en el disco de destino: libera espacio o elige otra carpeta.", true},
        {"copy that fails to write", EPERM, EINVAL, EIO, "No se pudo guardar el resultado en la carpeta de destino.",
         true},
        {"read-only medium", EROFS, 0, 0, "No se pudo guardar: el disco de destino es de solo lectura.", true},
        {"no permission", EACCES, 0, 0,
         "No se pudo guardar: no tienes permiso para escribir en la carpeta de destino.", true},
        {"full disk at the rename", EPERM, ENOSPC, 0,
         "No queda espacio en el disco de destino: libera espacio o elige otra carpeta.", true},
        {"a name too long", ENAMETOOLONG, 0, 0,
         "El nombre del resultado es demasiado largo para el sistema de archivos. Usa un nombre más corto.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string content(200'000, 'x'); // several write chunks
        const fs::path output = dir.write("out", content);
        const fs::path target = dir / "destino.docx";
        int writes = 0;
        FailingCalls calls;
        if (c.link_error) publish_calls().link = FailingCalls::refuse(c.link_error);
        if (c.rename_error) publish_calls().rename_noreplace = FailingCalls::refuse(c.rename_error);
        if (c.write_error) {
            const auto real = publish_calls().write;
            publish_calls().write = [&writes, real, error = c.write_error](int fd, const void* data,
                                                                         std::size_t size) -> long {
                if (++writes == 2) { // after part of the file was written
                    errno = error;
                    return -1;
                }
                return real(fd, data, size);
            };
        }
        try {
            publish(output, target);
            EXPECT_TRUE(c.message.empty()) << "published";
            EXPECT_EQ(test::read_file(target), content);
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "a half-written target was left";
        }
        EXPECT_EQ(fs::exists(output), c.output_kept);
    }
}

TEST(Publish, TheCopyNeverReplacesAndCanBeCancelled)
{
    test::TempDir dir;
    const fs::path output = dir.write("out", std::string(300'000, 'n'));
    FailingCalls calls;
    publish_calls().link = FailingCalls::refuse(EPERM);
    publish_calls().rename_noreplace = FailingCalls::refuse(EINVAL);

    dir.write("taken.docx", "viejo");
    try {
        publish(output, dir / "taken.docx");
        ADD_FAILURE() << "replaced";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El destino acaba de crearse. Elige otro nombre.");
    }
    EXPECT_EQ(test::read_file(dir / "taken.docx"), "viejo");

    int asked = 0;
    EXPECT_THROW(publish(output, dir / "t.docx", [&] { return ++asked > 3; }), Cancelled); // during the copy
    EXPECT_FALSE(fs::exists(dir / "t.docx"));
}

// A real exFAT file system, as on nearly every USB stick: an image made with
// mkfs.exfat on a loop device, mounted with exfat-fuse. Needs root, a loop
// device and FUSE; skips with the reason otherwise.
class ExfatStick {
public:
    explicit ExfatStick(const fs::path& dir) : image_(dir / "stick.img"), mount_(dir / "usb")
    {
        if (geteuid() != 0) {
            reason_ = "needs root for a loop device";
            return;
        }
        for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/losetup", "/usr/sbin/mount.exfat-fuse"})
            if (!fs::exists(tool) && !fs::exists(fs::path("/sbin") / fs::path(tool).filename())) {
                reason_ = std::string("missing ") + tool + " (exfatprogs, exfat-fuse)";
                return;
            }
        fs::create_directory(mount_);
        { std::ofstream(image_).close(); }
        fs::resize_file(image_, 16 << 20);
        if (run({"mkfs.exfat", image_.string()}).status != 0) {
            reason_ = "mkfs.exfat failed";
            return;
        }
        const ProcessResult loop = run({"losetup", "-f", "--show", image_.string()}, true);
        if (loop.status != 0 || loop.output.empty()) {
            reason_ = "no loop device available";
            return;
        }
        device_ = loop.output.substr(0, loop.output.find('\n'));
        if (run({"mount.exfat-fuse", device_, mount_.string()}).status != 0) {
            reason_ = "FUSE is not available";
            return;
        }
        mounted_ = true;
    }
    ~ExfatStick()
    {
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
        if (!device_.empty()) run({"losetup", "-d", device_});
    }
    ExfatStick(const ExfatStick&) = delete;
    ExfatStick& operator=(const ExfatStick&) = delete;

    const std::string& unavailable() const { return reason_; }
    const fs::path& path() const { return mount_; }

private:
    static ProcessResult run(std::vector<std::string> arguments, bool capture = false)
    {
        const fs::path tool = fs::exists("/usr/sbin/" + arguments[0]) ? "/usr/sbin/" + arguments[0] : "/sbin/" + arguments[0];
        arguments[0] = tool.string();
        return run_process({arguments, std::nullopt, capture, std::chrono::seconds(30)});
    }

    fs::path image_;
    fs::path mount_;
    std::string device_;
    bool mounted_ = false;
    std::string reason_;
};

TEST(Publish, ConvertsOntoARealExfatStick)
{
    test::TempDir dir;
    const ExfatStick stick(dir.path());
    if (!stick.unavailable().empty()) GTEST_SKIP() << stick.unavailable();

    const fs::path source = stick.path() / "a.txt";
    std::ofstream(source) << "La información viaja en una memoria USB.";
    const Result result = convert(source, stick.path() / "a_vorlin.docx");
    EXPECT_GT(result.words, 0);
    EXPECT_GT(fs::file_size(stick.path() / "a_vorlin.docx"), 0u);

    // Never replaced, and nothing of the work left on the stick.
    std::ofstream(stick.path() / "b_vorlin.docx") << "no tocar";
    EXPECT_THROW(convert(source, stick.path() / "b_vorlin.docx"), ConversionError);
    EXPECT_EQ(test::read_file(stick.path() / "b_vorlin.docx"), "no tocar");
    const BatchResult batch = convert_batch({source}, stick.path(), ".txt");
    EXPECT_TRUE(batch.errors.empty()) << (batch.errors.empty() ? "" : batch.errors[0].second);
    for (const auto& entry : fs::directory_iterator(stick.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vorlin-")) << entry.path();
}

} // namespace
} // namespace vorlin

namespace vorlin {
namespace {

// A process of this host that has ended: its pid.
long ended_process()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return long(child);
}

// Claims of names, made with links, with a rename that never replaces, or
// exclusively where the file system has neither: a claimed name is skipped
// and cannot be claimed again; a claim given up goes; a killed run's claim
// goes with its work folder, and only while it is still that run's.
TEST(ClaimedNames, AreTakenOnceAndGoWithTheirRun)
{
    const struct {
        const char* name;
        int link_error;
        int rename_error;
    } cases[] = {
        {"hard links", 0, 0},
        {"no links: a rename that never replaces", EPERM, 0},
        {"neither: made exclusively", EPERM, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        FailingCalls calls;
        if (c.link_error) publish_calls().link = FailingCalls::refuse(c.link_error);
        if (c.rename_error) publish_calls().rename_noreplace = FailingCalls::refuse(c.rename_error);
        const fs::path target = available_target(dir.path(), "informe.txt", ".docx");
        ASSERT_EQ(target, dir / "informe_vorlin.docx");
        const fs::path claim = dir / claim_file_name("informe_vorlin.docx");

        WorkFolder mine(dir.path(), ".prueba-");
        WorkFolder other(dir.path(), ".prueba-");
        {
            std::optional<ClaimedName> taken = ClaimedName::take(mine.path(), target);
            ASSERT_TRUE(taken);
            EXPECT_EQ(test::read_file(claim), mine.path().filename().string());
            EXPECT_FALSE(fs::exists(target)) << "the name itself stays free until publication";
            EXPECT_EQ(available_target(dir.path(), "informe.txt", ".docx"), dir / "informe_vorlin_2.docx");
            EXPECT_FALSE(ClaimedName::take(other.path(), target));
            EXPECT_EQ(test::read_file(claim), mine.path().filename().string());
        }
        EXPECT_FALSE(fs::exists(claim)) << "a claim given up goes";

        // A name that appeared meanwhile is not taken, and leaves no claim.
        dir.write("informe_vorlin.docx", "de otro");
        EXPECT_FALSE(ClaimedName::take(mine.path(), target));
        EXPECT_FALSE(fs::exists(claim));
        fs::remove(target);

        // A run killed while it held its claim: the next cleaning removes
        // both, but never a claim that is no longer that run's.
        const auto killed_with_claim = [&](const WorkFolder& work) {
            std::optional<ClaimedName> taken = ClaimedName::take(work.path(), target);
            ASSERT_TRUE(taken);
            const std::string held = test::read_file(claim);
            taken.reset();
            dir.write(claim.filename().string(), held); // as the killed run left it
            std::ofstream(work.path() / "owner.json")
                << R"({"app":"Prueba","pid":)" << ended_process() << R"(,"created":1})";
        };
        killed_with_claim(mine);
        remove_dead_folders(dir.path(), ".prueba-", "Prueba");
        EXPECT_FALSE(fs::exists(mine.path()));
        EXPECT_FALSE(fs::exists(claim));

        killed_with_claim(other);
        dir.write(claim.filename().string(), "la reclamación de otra ejecución");
        remove_dead_folders(dir.path(), ".prueba-", "Prueba");
        EXPECT_FALSE(fs::exists(other.path()));
        EXPECT_EQ(test::read_file(claim), "la reclamación de otra ejecución");
    }
}

} // namespace
} // namespace vorlin

namespace vorlin {
namespace {

// The claim that made the link fail is let go by its owner a moment later:
// the name is taken for this try, and nothing fails.
TEST(ClaimedNames, AClaimLetGoRightAfterItRefusedUsIsJustTaken)
{
    test::TempDir dir;
    FailingCalls calls;
    publish_calls().link = [](const char*, const char* to) {
        ::unlink(to); // gone again, as its owner published
        errno = EEXIST;
        return -1;
    };
    const WorkFolder work(dir.path(), ".prueba-");
    bool claimed = true;
    EXPECT_NO_THROW(claimed = ClaimedName::take(work.path(), dir / "informe_vorlin.docx").has_value());
    EXPECT_FALSE(claimed);
}

} // namespace
} // namespace vorlin
