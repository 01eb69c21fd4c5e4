#pragma once
// What every fuzz target defines (libFuzzer's entry point), and its seeds
// for the replay main.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Inputs the target accepts, from which the replay main mutates.
std::vector<std::string> fuzz_seeds();
