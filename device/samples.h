#pragma once
// The operator window's sample table, the sale its "Fiş Test" prints: six lines, 29.00 in all.
// The command-line program's sample-receipt prints the same.
#include <array>

namespace device {

struct SampleLine {
    const char* name; // UTF-8
    int quantity;
    int price; // VAT included
    int kdv; // percent
};

inline constexpr std::array<SampleLine, 6> kSampleLines { {
    { "PARLIAMENT", 1, 1, 0 },
    { "MARLBORO SİGARA", 2, 2, 0 },
    { "DENEME 0", 1, 3, 0 },
    { "DENEME 1", 1, 4, 1 },
    { "DENEME8", 1, 5, 8 },
    { "DENEME18", 2, 6, 18 },
} };

} // namespace device
