// The records of an archive made of arbitrary bytes, then a copy of it
// entry by entry with those records (the first entry given new data), as
// the packages are converted; the copy must read again, with its entries
// in the same order under the same names. Only the archive's damage and
// the user's messages may come out.

#include "archive/damage.h"
#include "archive/zip_records.h"
#include "core/errors.h"
#include "fuzz_check.h"
#include "fuzz_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorlin::fuzz::ScratchFile input(data, size, ".zip");
    vorlin::ArchiveRecords records;
    try {
        records = vorlin::read_records(input.path());
    } catch (const vorlin::PackageDamage&) {
        return 0;
    } catch (const vorlin::ConversionError&) {
        return 0;
    }
    const auto output = input.folder() / "out.zip";
    try {
        vorlin::RecordCopy out(input.path(), records, output);
        for (std::size_t i = 0; i < records.entries.size(); ++i) {
            if (i == 0) out.replace(i, "new data, new data, new data");
            else out.copy(i);
        }
        out.add_stored("added", "stored", records.entries.empty() ? std::nullopt : std::optional<std::size_t>(0));
        out.finish();
    } catch (const vorlin::PackageDamage&) {
        return 0;
    } catch (const vorlin::ConversionError&) {
        return 0;
    }
    vorlin::ArchiveRecords copied;
    try {
        copied = vorlin::read_records(output);
    } catch (const vorlin::PackageDamage& damage) {
        vorlin::fuzz::require(false, damage.what());
    }
    vorlin::fuzz::require(copied.entries.size() == records.entries.size() + 1, "the copy holds every entry");
    for (std::size_t i = 0; i < records.entries.size(); ++i)
        vorlin::fuzz::require(copied.entries[i].name == records.entries[i].name, "the copy's entries keep their names");
    return 0;
}
