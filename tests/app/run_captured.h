#pragma once

// vorlin-convert run in this process with its output captured.

#include "app/convert_cli.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlin::cli {

struct Captured {
    int status;
    std::string out;
    std::string err;
};

inline Captured run_captured(std::vector<std::string> args)
{
    args.insert(args.begin(), "vorlin-convert");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    std::ostringstream out, err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    const int status = run(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return {status, out.str(), err.str()};
}

} // namespace vorlin::cli
