#include "testutil.h"

#include "device/samples.h"

namespace emutest {

QString receiptJson(const QList<Item>& items, double cash, double card)
{
    QStringList l { "{", "  \"FiscalItems\": [" };
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        l << (i == 0 ? "{" : ", {") << QStringLiteral("  \"ID\": %1,").arg(it.dept)
          << QStringLiteral("  \"Quantity\": %1,").arg(it.quantity, 0, 'f', 3)
          << QStringLiteral("  \"Price\": %1,").arg(it.price, 0, 'f', 4)
          << QStringLiteral("  \"Name\": \"%1\",").arg(it.name)
          << QStringLiteral("  \"DeptID\": %1,").arg(it.dept) << "  \"Status\": 1,"
          << "  \"Adj\" : null"
          << "}";
    }
    l << "  ],";
    if (cash + card > 0) {
        l << "\"Payments\": [";
        if (cash > 0)
            l << "{"
              << "  \"Type\": 0,"
              << "  \"Index\": 0," << QStringLiteral("  \"PaidTotal\": %1,").arg(cash, 0, 'f', 2)
              << "  \"viaByEFT\": false,"
              << "  \"SequenceNo\": 0"
              << "}";
        if (card > 0)
            l << (cash > 0 ? ", {" : "{") << "  \"Type\": 1,"
              << "  \"Index\": 0," << QStringLiteral("  \"PaidTotal\": %1,").arg(card, 0, 'f', 2)
              << "  \"viaByEFT\": false,"
              << QStringLiteral("  \"SequenceNo\": %1").arg(cash > 0 ? 1 : 0) << "}";
        l << "], ";
    }
    l << "\"FooterNotes\" : null"
      << "}";
    return l.join("\r\n") + "\r\n";
}

QList<Item> sampleRows()
{
    // The virtual printer's departments 1 to 4 carry VAT 0, 1, 8 and 18.
    QList<Item> rows;
    for (const device::SampleLine& l : device::kSampleLines) {
        const int dept = l.kdv == 0 ? 1 : l.kdv == 1 ? 2 : l.kdv == 8 ? 3 : 4;
        rows.append({ dept, double(l.quantity), double(l.price), QString::fromUtf8(l.name) });
    }
    return rows;
}

} // namespace emutest
