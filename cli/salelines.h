#pragma once
// What the CSV and JSON sale-file readers share: the four columns, one value as found in the
// file, and the check that turns four values into a sale line. Private to the readers.
#include "salefile.h"

#include <QString>
#include <array>

namespace cli::salefile_detail {

// The four columns, each with the name the driver reads and the alias the window's sample
// table uses.
enum Col { ColName, ColQuantity, ColPrice, ColKdv, ColCount };
struct ColumnNames {
    const char* name;
    const char* alias;
};
inline constexpr std::array<ColumnNames, ColCount> kColumns { {
    { kColName, nullptr },
    { kColQuantity, "MIKTAR" },
    { kColPrice, "FIYATI" },
    { kColKdv, nullptr },
} };

// The column a header or key names (its name or its alias, in any case), or -1.
int columnFor(const QString& header);

// One value of a sale line as found in the file, with where it starts.
struct Cell {
    QString text;
    bool present = false;
    bool isString = true; // JSON: a string rather than a number token
    int line = 0;
    int column = 0;
};

// Checks the four values of one line and appends it (numbers may be given as text too); false
// with *error set at the faulty value.
bool takeLine(const std::array<Cell, ColCount>& cells, const QString& file,
    QList<SaleLine>* out, InputError* error);

} // namespace cli::salefile_detail
