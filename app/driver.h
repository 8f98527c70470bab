#pragma once
// The window's driver: the Hugin FP300 driver plus the two steps the window runs item by item,
// so a line or a product the printer refuses does not leave the rest unwritten.
#include "device/YNOKC.h"

#include <QStringList>

namespace app {

class WindowDriver : public THuginFP300 {
public:
    using THuginFP300::THuginFP300;

    // Writes lines 1 to 6 (entries 0 to 5), each whatever became of the ones before. Returns
    // one text per line that did not take: "N. Satır: " and the reason.
    QStringList writeLogoLinesEach(const QStringList& lines);

    // What SendData does, each department and product whatever became of the ones before:
    // the VAT table's departments, the table reloaded, one product per rate. Returns one text
    // per refused item: "Departman N (DEPT r): " or "Ürün N (URUN r): " and the reason. A failure
    // to reload the table raises: then no product is known.
    QStringList sendDataEach();
};

// One error text for refused items: the heading, then one item a line.
QString refusalText(const QString& heading, const QStringList& items);

} // namespace app
