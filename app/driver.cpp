/*
 * Sends logo lines, departments and products to the printer one at a time and gathers the refusals
 * as text instead of stopping at the first. Both senders clear the old error text and raise when
 * there is no connection, so an empty list means that nothing was refused, not that nothing was
 * connected.
 */
#include "driver.h"

#include "sdk/compactprinter.h"

#include <exception>
#include <stdexcept>

namespace app {

namespace {

    const QString kNotConnected = QStringLiteral("Bağlı Değil");
    constexpr int kLogoLineCount = 6;

    // The error's text on one line: "reason, Code = -N".
    QString reasonOf(const std::exception& e)
    {
        QString text = QString::fromUtf8(e.what());
        // The pair goes first: replacing the bare line feeds before it would leave a stray
        // carriage return in the text.
        text.replace(QLatin1String("\r\n"), QLatin1String(", "));
        text.replace(u'\n', QLatin1String(", "));
        return text;
    }

} // namespace

QStringList WindowDriver::writeLogoLinesEach(const QStringList& lines)
{
    FErrorString.clear();
    if (!Fconnected || !FCompactPrinter)
        throw std::runtime_error(kNotConnected.toStdString());
    QStringList refused;
    // Entries past the sixth are ignored, and a shorter list writes just the lines it has.
    for (qsizetype i = 0; i < lines.size() && i < kLogoLineCount; ++i) {
        try {
            FCompactPrinter->SetLogo(int(i), lines.at(i));
        } catch (const std::exception& e) {
            refused.append(QStringLiteral("%1. Satır: %2").arg(i + 1).arg(reasonOf(e)));
        }
    }
    return refused;
}

QStringList WindowDriver::sendDataEach()
{
    FErrorString.clear();
    if (!Fconnected || !FCompactPrinter)
        throw std::runtime_error(kNotConnected.toStdString());
    QStringList refused;
    for (int i = 0; i < FKDVList->Count(); ++i) {
        const TKDV r = *FKDVList->Items(i);
        const QString name = QStringLiteral("DEPT %1").arg(r.KDV);
        try {
            FCompactPrinter->SetDepartment(r.DepartmanID, name, r.ID, 1, 1);
        } catch (const std::exception& e) {
            // Name and reason are filled in by one arg() call, so a "%1" inside either is not
            // taken for a placeholder.
            refused.append(
                QStringLiteral("Departman %1 (%2): %3").arg(r.DepartmanID).arg(name, reasonOf(e)));
        }
    }
    // Outside any try block on purpose of order: the products below are read from the reloaded
    // table, so a failure here ends the method before the first of them.
    LoadKDVList();
    for (int i = 0; i < FKDVList->Count(); ++i) {
        const TKDV r = *FKDVList->Items(i);
        const QString name = QStringLiteral("URUN %1").arg(r.KDV);
        try {
            FCompactPrinter->SaveProduct(r.ID, name, r.DepartmanID, 1, 1, QString(), 0);
        } catch (const std::exception& e) {
            refused.append(QStringLiteral("Ürün %1 (%2): %3").arg(r.ID).arg(name, reasonOf(e)));
        }
    }
    return refused;
}

QString refusalText(const QString& heading, const QStringList& items)
{
    return heading + QLatin1String("\r\n") + items.join(QLatin1String("\r\n"));
}

} // namespace app
