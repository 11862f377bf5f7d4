// A batch journal from arbitrary bytes, read for the documents it holds as
// done, as a run that takes up where another stopped reads it. Lines that
// are not ours are passed over: nothing may come out.

#include "service/batch_journal.h"
#include "fuzz_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorlin::fuzz::ScratchFile input(data, size, ".jsonl");
    (void)vorlin::done_in(input.path());
    return 0;
}
