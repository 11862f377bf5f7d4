#pragma once

// Caps this test process's address space, so that input crafted to exhaust
// memory fails the test instead of taking the machine. ctest runs every test
// in its own process, so the cap ends with the test. Under AddressSanitizer,
// whose shadow memory needs terabytes of address space, it does nothing.

#include <cstddef>

namespace vorlin::test {

void cap_address_space(std::size_t bytes);

// Caps it at what the process has mapped now plus `bytes`: the memory a
// step may take, whatever the libraries already loaded take.
void cap_address_growth(std::size_t bytes);

} // namespace vorlin::test
