#pragma once
// The receipt document handed to the printer: one JSON object written line by line, each line
// ended by CR LF. Kept free of I/O so it can be checked (and timed) on its own.
#include <QString>
#include <QStringView>

namespace device {

// Writes v with exactly `places` digits after a full stop, no grouping, whatever the locale.
// Rounds half away from zero on the shortest decimal text of v (2.675 -> "2.68"), so a value
// reads as an operator typed it. v must be finite.
void appendFixed(QString& out, double v, int places);
QString formatFixed(double v, int places);

// Appends text as a JSON string: quoted, with '"', '\\' and control characters escaped.
void appendJsonString(QString& out, const QString& text);

// Bytes of the request that carries `document` to the printer (PrintJSONDocumentDeptOnly), as
// the wire protocol encodes it. A document whose request exceeds the protocol's limit
// (sdk::kMaxPayload, 1 MiB) can never be sent: callers check this before a document is opened.
qsizetype documentRequestSize(const QString& document);
bool documentFitsRequest(const QString& document);

class ReceiptWriter {
public:
    // Room is reserved for the expected number of items up front (a typical item is ~150
    // characters), so a long receipt is not copied over and over as it grows.
    explicit ReceiptWriter(qsizetype expectedItems = 0);
    void addItem(int id, double quantity, double price, const QString& name, int deptId);
    // The same from exact amounts: quantity in thousandths, price in ten-thousandths.
    void addExactItem(int id, qint64 quantity, qint64 price, const QString& name, int deptId);
    // Closes the item array, writes the payments that the amounts call for and the footer.
    void finish(double nakit, double visa);
    // The same from exact amounts in kuruş.
    void finishExact(qint64 cash, qint64 card);
    const QString& text() const { return m_text; }

private:
    void addItemText(
        int id, QStringView quantity, QStringView price, const QString& name, int deptId);
    // `cash` and `card` are empty when that entry is not written.
    void finishText(bool payments, QStringView cash, QStringView card);

    QString m_text;
    bool m_itemWritten = false;
};

} // namespace device
