#pragma once
// Sale-line datasets for the receipt tests.
#include "device/dataset.h"

#include <memory>

struct SaleLine {
    QVariant price; // KDVDAHILFIYATI
    QVariant kdv; // KDV
    QVariant quantity; // MIKTARI
    QVariant name; // CINSI
};

// An open dataset with the four fields the receipt reads (any one can be left out); DataSet may
// be a TMemDataSet subclass that watches how it is used.
template <class DataSet = TMemDataSet>
std::unique_ptr<DataSet> saleLines(
    const std::vector<SaleLine>& lines, const QString& omit = QString())
{
    auto ds = std::make_unique<DataSet>();
    const QString names[] = { QStringLiteral("KDVDAHILFIYATI"), QStringLiteral("KDV"),
        QStringLiteral("MIKTARI"), QStringLiteral("CINSI") };
    const TFieldType kinds[] = { ftFloat, ftInteger, ftFloat, ftString };
    for (int i = 0; i < 4; ++i)
        if (names[i] != omit)
            ds->AddField(names[i], kinds[i], kinds[i] == ftString ? 32 : 0);
    for (const SaleLine& l : lines) {
        QVariantList row;
        const QVariant values[] = { l.price, l.kdv, l.quantity, l.name };
        for (int i = 0; i < 4; ++i)
            if (names[i] != omit)
                row.append(values[i]);
        ds->Append(row);
    }
    ds->Open();
    return ds;
}

// The six sample rows of the operator window (rates 0, 0, 0, 1, 8, 18; 29.00 in all).
inline std::vector<SaleLine> sampleRows()
{
    return {
        { 1.0, 0, 1.0, QStringLiteral("PARLIAMENT") },
        { 2.0, 0, 2.0, QStringLiteral("MARLBORO SİGARA") },
        { 3.0, 0, 1.0, QStringLiteral("DENEME 0") },
        { 4.0, 1, 1.0, QStringLiteral("DENEME 1") },
        { 5.0, 8, 1.0, QStringLiteral("DENEME8") },
        { 6.0, 18, 2.0, QStringLiteral("DENEME18") },
    };
}
