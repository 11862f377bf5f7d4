#pragma once

// The floor of writing a result: the parts a route rewrote (those whose
// checksum differs from the source's entry of that name, or that the
// source lacks) deflated as they are packed, every other entry copied as it
// stands, with no transformation. The parts are read before the clock
// starts, so that only the packing is timed; the peak memory is the whole
// child's (which holds them, as a route holds what it writes).

#include "bench_text.h"

#include "archive/zip_records.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>

namespace vorlin::bench {

inline Measure result_floor(const std::filesystem::path& source, const std::filesystem::path& result,
                            const std::filesystem::path& target)
{
    const std::string step = "packing " + result.filename().string() + " (result floor)";
    int channel[2];
    if (::pipe(channel) != 0) fail(step, std::string("pipe: ") + std::strerror(errno));
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) fail(step, std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(channel[0]);
        try {
            std::map<std::string, std::uint32_t> before;
            for (const CentralRecord& record : read_records(source).entries) before.emplace(record.name, record.crc);
            const ArchiveRecords records = read_records(result);
            const ZipReader archive(result);
            std::vector<std::optional<std::string>> parts(records.entries.size());
            for (std::size_t i = 0; i < records.entries.size(); ++i) {
                const CentralRecord& record = records.entries[i];
                const auto found = before.find(record.name);
                if (found == before.end() || found->second != record.crc)
                    parts[i] = archive.read(archive.entries().at(i));
            }
            const auto start = std::chrono::steady_clock::now();
            RecordCopy out(result, records, target);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i])
                    out.replace(i, *parts[i]);
                else
                    out.copy(i);
            }
            out.finish();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (::write(channel[1], &seconds, sizeof seconds) != sizeof seconds) _exit(1);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", step.c_str(), error.what());
            _exit(1);
        }
        _exit(0);
    }
    ::close(channel[1]);
    double seconds = 0;
    const bool told = ::read(channel[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !told) fail(step, "its child process failed");
    std::filesystem::remove(target);
    return {seconds, usage.ru_maxrss};
}

// The best of `rounds` result floors.
inline Measure best_result_floor(const std::filesystem::path& source, const std::filesystem::path& result,
                                 const std::filesystem::path& target, int rounds)
{
    Measure best{1e9, 0};
    for (int round = 0; round < rounds; ++round) {
        const Measure one = result_floor(source, result, target);
        if (one.seconds < best.seconds) best = one;
    }
    return best;
}

} // namespace vorlin::bench
