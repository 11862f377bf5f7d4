// A kept entry read from arbitrary bytes, as undo reads it from a record of
// ours: its line is the input up to the first newline, the part's data the
// rest. Where the line reads, the entry is put back into a copy of an empty
// archive under the name its central record gives, so that the checks made
// on the kept records run too. Only the record's damage may come out of
// either; an entry put back must be written whole, and the copy must read
// again with that one entry, its records and bytes those kept.

#include "archive/damage.h"
#include "archive/kept_entry.h"
#include "archive/zip.h"
#include "archive/zip_records.h"
#include "core/errors.h"
#include "fuzz_check.h"
#include "fuzz_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr const char* DAMAGED = "registro dañado";

// The end record of an archive of no entries.
constexpr std::uint8_t EMPTY_ZIP[22] = {0x50, 0x4b, 0x05, 0x06};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view line = input.substr(0, newline);
    const std::string_view part = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    vorlin::KeptEntry kept;
    try {
        kept = vorlin::read_kept_entry(line, DAMAGED);
    } catch (const vorlin::ConversionError& error) {
        vorlin::fuzz::require(std::string_view(error.what()) == DAMAGED, "a line refused is the record's damage");
        return 0;
    }
    vorlin::fuzz::require(vorlin::kept_entry_text(kept) == line, "a kept entry reads only as it is written");

    vorlin::fuzz::ScratchFile source(EMPTY_ZIP, sizeof EMPTY_ZIP, ".zip");
    const vorlin::ArchiveRecords records = vorlin::read_records(source.path());
    const auto output = source.folder() / "out.zip";
    const std::string name = kept.name();
    {
        vorlin::RecordCopy out(source.path(), records, output);
        try {
            vorlin::put_back(out, kept, name, part, DAMAGED);
        } catch (const vorlin::ConversionError& error) {
            vorlin::fuzz::require(std::string_view(error.what()) == DAMAGED, "kept records refused are the record's damage");
            return 0;
        } catch (const vorlin::PackageDamage& damage) {
            // The copy refused records that put_back had let through.
            vorlin::fuzz::require(false, damage.what());
        }
        out.finish();
    }

    vorlin::ArchiveRecords copied;
    try {
        copied = vorlin::read_records(output);
    } catch (const vorlin::PackageDamage& damage) {
        vorlin::fuzz::require(false, damage.what());
    }
    vorlin::fuzz::require(copied.entries.size() == 1, "the copy holds the entry put back");
    const vorlin::CentralRecord& entry = copied.entries[0];
    vorlin::fuzz::require(entry.name == name, "the entry keeps its name");
    vorlin::fuzz::require(entry.size == part.size(), "the entry keeps its size");
    vorlin::fuzz::require(entry.raw.size() == kept.central.size() && entry.raw.substr(0, 42) == kept.central.substr(0, 42) &&
                              entry.raw.substr(46) == kept.central.substr(46),
                          "the entry's central record is the kept one but for its offset");
    vorlin::RecordCopy again(output, copied, source.folder() / "again.zip");
    const std::string whole = again.original(0);
    vorlin::fuzz::require(whole.size() >= kept.local.size() + kept.descriptor.size() &&
                              whole.compare(0, kept.local.size(), kept.local) == 0 &&
                              whole.compare(whole.size() - kept.descriptor.size(), std::string::npos, kept.descriptor) == 0,
                          "the entry's local header and descriptor are the kept ones");
    return 0;
}
