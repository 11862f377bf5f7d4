#pragma once

// What a batch converts: the documents named, listed in a file, or found
// below folders, each with the key that names it across machines and runs
// (its relative path) and the folder its result goes to; and the share of
// them that one part of a split run takes.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace vorlin {

namespace fs = std::filesystem;

struct BatchInput {
    fs::path source;   // as it is opened
    std::string key;   // its relative path, '/'-separated: the same on every machine
    fs::path folder;   // where its result goes, relative to the destination
};

// A file below a folder that is not converted, and why.
struct SkippedInput {
    fs::path source;
    std::string key;    // as a document's
    std::string reason; // the sentence that says so: "Omitido: …"
};

struct BatchInputs {
    std::vector<BatchInput> documents;
    std::vector<SkippedInput> skipped;                    // files of other types, links, below the folders
    std::vector<std::pair<fs::path, std::string>> errors; // named paths that cannot be read
};

// The paths of a list, one per line (a final carriage return dropped, blank
// lines skipped), or separated by NUL bytes. At most 1,000,000 paths.
std::vector<fs::path> read_list(std::istream& in, bool nul);

// The documents of `named`. A folder is walked when `recursive` (every
// admissible document below it, its result in the same relative place;
// links are not followed out of the folder, and other files are skipped,
// each with its reason); without it, a folder is an error. The folder
// `destination`, where it lies below a folder walked, is left out of the
// walk with everything in it, and so are links that lead into it: a run
// into a folder apart from its sources never takes the results of an
// earlier one for documents (a destination that is the folder walked
// itself is walked: leaving it out would leave nothing). A file named
// goes to the destination itself, keyed by its path as given.
BatchInputs gather_inputs(const std::vector<fs::path>& named, bool recursive, const fs::path& destination = {});

// Each of `sources` as a file named: to the destination itself, keyed by
// its path as given.
BatchInputs named_inputs(const std::vector<fs::path>& sources);

// One part of a split run: `index` (from 0) of `count`.
struct Shard {
    int index = 0;
    int count = 1;
};

// Whether the document keyed `key` belongs to `shard`: the first eight
// bytes of the key's SHA-256, modulo the count.
bool in_shard(const std::string& key, Shard shard);

} // namespace vorlin
