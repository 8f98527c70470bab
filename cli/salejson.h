#pragma once
// The JSON form of a sale file: an array of objects with the four names.
#include "salefile.h"

#include <QList>
#include <QString>

namespace cli {

// Reads the decoded lines of a JSON sale file; false with *error set at the first fault, by
// line and column.
bool readSaleJson(
    const QList<QString>& rows, const QString& file, QList<SaleLine>* lines, InputError* error);

} // namespace cli
