#pragma once
// Everything the virtual printer remembers across restarts, and its state file. Amounts are
// integers (kuruş; quantities in thousandths, unit prices in ten-thousandths) so totals never
// drift by a rounding error.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

namespace emulator {

// The serial (terminal) number a virtual printer accepts unless it is given another.
inline constexpr QLatin1StringView kDefaultSerial { "FP300TEST01" };

inline constexpr int kVatCount = 9; // VAT indices 0..8, VAT numbers 1..9
inline constexpr int kDepartmentCount = 8; // departments 1..8
inline constexpr int kLogoLines = 6; // logo lines 0..5
// Document and Z numbers and the day's counts go no higher: one short of the type's maximum, so
// the next one can always be taken without overflow. A state file holding more is refused.
inline constexpr int kMaxCount = std::numeric_limits<int>::max() - 1;

struct Department {
    bool defined = true;
    QString name;
    int vatNo = 1;
    qint64 price = 0; // kuruş
    int weighable = 0;
    bool operator==(const Department&) const = default;
};

struct Product {
    QString name;
    int deptId = 1;
    qint64 price = 0; // kuruş
    int weighable = 0;
    QString barcode;
    int subCatId = 0;
    bool operator==(const Product&) const = default;
};

struct SaleItem {
    int productId = 0;
    QString name;
    int deptId = 0;
    int vatNo = 0;
    int rate = 0; // percent, as it was at the sale
    qint64 quantity = 0; // thousandths
    qint64 unitPrice = 0; // ten-thousandths of a lira
    qint64 amount = 0; // kuruş
    bool operator==(const SaleItem&) const = default;
};

enum PaymentType : int { PaymentCash = 0, PaymentCard = 1 };

struct Payment {
    int type = PaymentCash;
    qint64 amount = 0; // kuruş
    bool operator==(const Payment&) const = default;
};

struct OpenDocument {
    int number = 0;
    QDateTime started;
    QList<SaleItem> items;
    QList<Payment> payments;
    qint64 total() const;
    qint64 paid() const;
    bool operator==(const OpenDocument&) const = default;
};

struct VatTotal {
    int rate = 0;
    qint64 gross = 0; // kuruş, VAT included
    qint64 tax = 0; // kuruş
    bool operator==(const VatTotal&) const = default;
};

// Totals since the last Z report.
struct DayTotals {
    QMap<int, VatTotal> byVat; // by VAT number
    int receipts = 0;
    int voids = 0;
    qint64 cash = 0; // kuruş taken in cash, change deducted
    qint64 card = 0;
    int firstDocument = 0; // 0: no document yet
    int lastDocument = 0;
    qint64 gross() const;
    qint64 tax() const;
    bool operator==(const DayTotals&) const = default;
};

struct ZReport {
    int number = 0;
    int document = 0;
    QDateTime at;
    DayTotals totals;
    bool operator==(const ZReport&) const = default;
};

// A terminal session's last exchange, kept so that a repeat of its request (same sequence
// number, over the same or a new link, before or after a restart) is answered with the same
// reply bytes instead of running again.
struct Exchange {
    QString session; // the session id the terminal drew
    // The terminal it belongs to: hex SHA-256 of the identity its handshake presented; empty in
    // files written before sessions had owners (such a session is resumed by no terminal).
    QString owner;
    int seq = -1; // the request's sequence number; -1 before the session's first request
    QByteArray digest; // SHA-256 of the request's payload
    QByteArray reply; // the reply frame as sent
    bool operator==(const Exchange&) const = default;
};

// Sessions whose last exchange is kept; the oldest is forgotten first.
inline constexpr int kKeptSessions = 16;

struct DeviceState {
    QString serial;
    QList<int> vatRates; // kVatCount rates in percent, by VAT index
    QList<Department> departments; // kDepartmentCount, department d at d - 1
    QMap<int, Product> products;
    QStringList logo; // kLogoLines
    int lastZ = 0; // number of the last Z report; the current day is lastZ + 1
    int lastDocument = 0; // number of the last document started
    bool lastVoided = false; // the last completed document was voided
    std::optional<OpenDocument> document;
    DayTotals day;
    QList<ZReport> zReports;
    qint64 journalBytes = 0; // journal length acknowledged with this state, `journalTail` included
    // The printout of the last command that printed, which ends the journal. The state is written
    // before the journal, so a printer that dies in between appends it at its next start.
    QByteArray journalTail;
    QList<Exchange> exchanges; // by session, the most recently begun last

    static DeviceState factory(const QString& serial);
    QJsonObject toJson() const;
    static std::optional<DeviceState> fromJson(const QJsonObject& o, QString* error);
    bool operator==(const DeviceState&) const = default;
};

// The state file: written to a temporary file, flushed, fsync'ed and renamed over the old one,
// then the folder is fsync'ed, so a crash leaves either the old or the new state whole.
bool saveStateFile(const QString& path, const DeviceState& state, QString* error);
// Nothing (and no error) when the file does not exist.
std::optional<DeviceState> loadStateFile(const QString& path, QString* error);

// The "exchanges" key of the state file (exchange.cpp). Reading fails with a reason when an
// entry is malformed; a file without the key has none.
QJsonArray exchangesToJson(const QList<Exchange>& exchanges);
bool exchangesFromJson(const QJsonValue& v, QList<Exchange>* out, QString* error);

// Tax contained in a VAT-inclusive amount, rounded half away from zero.
qint64 taxOf(qint64 gross, int rate);

} // namespace emulator
