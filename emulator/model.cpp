/*
 * Carries out printer commands on an in-memory state and keeps that state, the journal and the
 * last reply of each session in agreement. execute maps a request to a command method, which
 * checks its input, changes a copy of the state and hands it with the printout to commit. commit
 * saves the state file, then the journal, and replaces m_state only when both succeed, so a
 * refused command changes nothing. executeExchange wraps execute and leaves the exchange in
 * m_recording, which commit stores in the same write. open must run first, because it locks and
 * loads the files and checks them against each other.
 */
#include "model.h"

#include "roll.h"

#include "sdk/protocol.h"
#include "sdk/sale.h"
#include "sdk/text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>
#include <optional>

#include <cmath>

namespace emulator {

namespace {

    // A sale's limits are the sale's own (sdk/sale.h): what a terminal checks is what is printed.
    constexpr int kMaxItems = sdk::sale::kMaxLines;
    // Units follow the scales used when a receipt is parsed: quantities are thousandths, unit
    // prices ten-thousandths, and amounts and payments hundredths. A quantity of 1.5 is 1500 and a
    // price of 12.5 is 125000.
    constexpr qint64 kMaxQuantity = sdk::sale::kMaxQuantity;
    constexpr qint64 kMaxUnitPrice = sdk::sale::kMaxPrice;
    constexpr qint64 kMaxAmount = sdk::sale::kMaxMoney; // one line, one payment
    constexpr qint64 kMaxReceiptTotal = sdk::sale::kMaxMoney;
    // Department and product prices are kept in hundredths, unlike the prices on a receipt's
    // lines, so this is 999,999.99.
    constexpr qint64 kMaxDepartmentPrice = 999'999'99; // kuruş
    constexpr int kMaxDepartmentName = 20;
    constexpr int kMaxProductName = 32;
    constexpr int kMaxBarcode = 32;
    constexpr int kMaxLogoLine = 48;
    constexpr int kMaxProductId = 999'999;
    constexpr int kMaxDepartmentRef = 99; // a product may name a department programmed later
    constexpr int kMaxCopies = 9;
    // Past kMaxCount a document number would overflow or leave a state file that cannot load.
    const QString kNumbersExhausted = QStringLiteral("belge numaraları tükendi");

    // A name the department response can carry: no quotes, no control characters.
    bool cleanName(const QString& name, int maxLength)
    {
        return !name.trimmed().isEmpty() && name.size() <= maxLength && !name.contains(QChar('"'))
            && !sdk::hasControlCharacter(name);
    }

    // A JSON number scaled to an integer of `scale` units; nothing when not a finite number.
    std::optional<qint64> scaled(const QJsonValue& v, double scale, qint64 max)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        // Tested as a double before rounding, because llround has no usable result for a value
        // beyond qint64. Negative numbers pass; callers that need a positive one test for it
        // themselves.
        if (!std::isfinite(d) || d * scale > double(max) + 0.5 || d * scale < -double(max) - 0.5)
            return std::nullopt;
        return qint64(std::llround(d * scale));
    }

    // JSON has one number type, so 3 and 3.0 are both accepted as 3 while 3.5 gives nothing. The
    // range test comes before the cast, since converting a double that int cannot hold is
    // undefined.
    std::optional<int> integer(const QJsonValue& v)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
            return std::nullopt;
        return int(d);
    }

} // namespace

Reply Reply::answer(const QString& text)
{
    return Reply { true, 0, text, 0 };
}

// The code goes both into the reply and into its text; replyFrame later parses the bare reason
// back out of that text.
Reply Reply::refused(int code, const QString& detail)
{
    return Reply { false, code, sdk::formatRefusal(code, detail), 0 };
}

PrinterModel::PrinterModel(const QString& serialNumber)
    : m_state(DeviceState::factory(serialNumber))
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

// Takes the lock, loads the state, reconciles the journal with it and saves the result. Every
// failure goes through the lambda, which releases the lock, so a failed open does not keep the
// files from another process.
bool PrinterModel::open(const QString& statePath, const QString& journalPath, QString* error)
{
    auto fail = [&](const QString& why) {
        m_lock.release();
        if (error)
            *error = why;
        return false;
    };
    QString why;
    // Before anything is read or written: a second printer on these files must change nothing.
    if (!m_lock.acquire({ statePath, journalPath }, &why))
        return fail(why);
    m_statePath = statePath;
    m_journal.setPath(journalPath);
    if (!statePath.isEmpty()) {
        // Three outcomes are told apart: a state, no state with a reason (the file could not be
        // used), and no state without one (there is no file yet). Only the last may go on with the
        // factory state, and only beside an empty journal.
        if (auto loaded = loadStateFile(statePath, &why)) {
            // Taking over another printer's state would continue its document numbers and totals
            // under this serial.
            if (loaded->serial != m_state.serial)
                return fail(QStringLiteral("%1 belongs to printer %2, not %3")
                                .arg(statePath, loaded->serial, m_state.serial));
            m_state = *loaded;
            ++m_revision;
            if (!m_journal.reconcile(m_state.journalBytes, m_state.journalTail, m_acceptJournalLoss,
                    m_clock(), &why))
                return fail(QStringLiteral("%1: %2").arg(statePath, why));
        } else if (!why.isEmpty()) {
            return fail(why);
        } else if (m_journal.size() > 0) {
            // A new state would number documents from 1 again beside the journal's own.
            return fail(QStringLiteral("durum dosyası %1 yok, ama günlük %2 %3 bayt belge tutuyor: "
                                       "yeni bir durum belge numaralarını yeniden verirdi. Durum "
                                       "dosyasını geri getirin ya da başka bir günlük verin; "
                                       "yazarkasa başlatılmadı")
                            .arg(statePath, m_journal.path())
                            .arg(m_journal.size()));
        }
    }
    if (m_state.journalBytes != m_journal.size())
        m_state.journalTail.clear(); // a loss was recorded after it: the journal ends otherwise
    // The length is taken from the file as it now is, with a completed printout or a loss note
    // included. The save below commits to it.
    m_state.journalBytes = m_journal.size();
    ++m_revision;
    // Replies kept before a restart are available again, so a repeated request can still be
    // recognised.
    m_exchanges = m_state.exchanges;
    // Also creates the file on a first start, so a path that cannot be written is noticed here and
    // not at the first command.
    if (!statePath.isEmpty() && !saveStateFile(statePath, m_state, &why))
        return fail(why);
    return true;
}

// The single way a command changes the state. Callers pass a modified copy; on failure they get
// ErrStorage and m_state still holds the old values, which are also what the undo below writes
// back.
Reply PrinterModel::commit(DeviceState next, const QString& printout, Reply reply)
{
    const qint64 before = m_journal.size();
    QString why;
    // The state first, with the printout it commits to: a journal is never ahead of its state, so
    // at start one that is holds documents the state does not know.
    if (m_journal.enabled() && !printout.isEmpty()) {
        next.journalTail = printout.toUtf8();
        // With 1000 bytes in the journal and a printout of 200, the state commits to 1200. If the
        // process dies before the append, reconcile finds 1000 bytes, sees that exactly the tail
        // is missing and adds it.
        next.journalBytes = before + next.journalTail.size();
    } else {
        // A command that prints nothing keeps the old tail too, as the journal still ends with it.
        next.journalBytes = before;
    }
    if (m_recording) {
        // The reply is kept in the same write as the change, so a repeat after a restart finds
        // it exactly when the change happened.
        Exchange e = *m_recording;
        e.reply = replyFrame(quint16(e.seq), reply);
        next.exchanges = withExchange(m_exchanges, e);
    }
    bool ok = m_statePath.isEmpty() || saveStateFile(m_statePath, next, &why);
    if (ok && !m_journal.append(printout, &why)) {
        // The command did not happen: the journal and the state go back to where they were.
        ok = false;
        // Cuts off whatever part of the printout was already written.
        m_journal.truncate(before, nullptr);
        QString undo;
        if (!m_statePath.isEmpty() && !saveStateFile(m_statePath, m_state, &undo))
            qWarning().noquote() << "virtual printer:" << undo;
    }
    if (!ok) {
        qWarning().noquote() << "virtual printer:" << why;
        return Reply::refused(ErrStorage);
    }
    // Cleared only on success. If the write failed, m_recording stays set and tells
    // executeExchange to keep the refusal in memory.
    if (m_recording) {
        m_exchanges = next.exchanges;
        m_recording.reset();
    }
    // From here nothing is refused any more: the files already hold the change, and the print sink
    // sees only printouts that were kept.
    m_state = std::move(next);
    ++m_revision;
    if (m_printSink && !printout.isEmpty())
        m_printSink(printout);
    reply.printedLines = int(printout.count(QChar('\n')));
    return reply;
}

Reply PrinterModel::getVATRate(int index) const
{
    // VAT indexes count from 0 here, while a department's vatNo counts from 1.
    if (index < 0 || index >= kVatCount)
        return Reply::refused(ErrBadVatIndex, QString::number(index));
    return Reply::answer(sdk::formatVatRate({ index, m_state.vatRates.at(index) }));
}

Reply PrinterModel::getDepartment(int deptId) const
{
    if (deptId < 1 || deptId > kDepartmentCount)
        return Reply::refused(ErrBadDepartment, QString::number(deptId));
    const Department& d = m_state.departments.at(deptId - 1);
    const auto text = sdk::formatDepartment({ d.defined, d.name, d.vatNo, d.price, d.weighable });
    // Only a name from a hand-edited state file (a quote before a bar) cannot travel: names
    // programmed through SetDepartment hold no quote.
    if (!text)
        return Reply::refused(ErrBadName, QString::number(deptId));
    return Reply::answer(*text);
}

Reply PrinterModel::getLogo(int index) const
{
    if (index < 0 || index >= kLogoLines)
        return Reply::refused(ErrBadLogoIndex, QString::number(index));
    return Reply::answer(sdk::formatLogoLine({ index, m_state.logo.at(index) }));
}

// With document 8 open it reports 7 as the last complete one and 8 as open; once 8 is closed it
// reports 8 and an open number of 0. The Z number is the one the next Z report will take.
Reply PrinterModel::getPrinterStatus() const
{
    // Nothing else takes a number while a document is open, so the one before it is complete.
    const int open = m_state.document ? m_state.document->number : 0;
    const int lastComplete = m_state.document ? open - 1 : m_state.lastDocument;
    return Reply::answer(sdk::formatPrinterStatus({ lastComplete, m_state.document.has_value(),
        open, m_state.lastZ + 1, m_state.lastVoided }));
}

// The unit price and weighable flag that departments and products carry alike.
static std::optional<Reply> refusedPriceOrWeighable(double price, int weighable)
{
    // The finite test matters: every comparison with NaN is false, so NaN would pass both limits
    // and reach llround.
    if (!std::isfinite(price) || price < 0 || price * 100 > double(kMaxDepartmentPrice))
        return Reply::refused(ErrBadPrice);
    if (weighable != 0 && weighable != 1)
        return Reply::refused(ErrBadWeighable);
    return std::nullopt;
}

Reply PrinterModel::setDepartment(
    int id, const QString& name, int vatId, double price, int weighable)
{
    // Departments stay fixed while a document is open, so its lines are all sold under the same
    // names, prices and VAT numbers.
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    if (id < 1 || id > kDepartmentCount)
        return Reply::refused(ErrBadDepartment, QString::number(id));
    if (!cleanName(name, kMaxDepartmentName))
        return Reply::refused(ErrBadName, name);
    if (vatId < 1 || vatId > kVatCount)
        return Reply::refused(ErrBadVatNumber, QString::number(vatId));
    if (const auto refusal = refusedPriceOrWeighable(price, weighable))
        return *refusal;
    DeviceState next = m_state;
    // Replaces the whole entry and marks it as defined, which the sale check requires. The id
    // counts from 1 and the list from 0; the price is rounded to hundredths, so 12.5 becomes 1250.
    next.departments[id - 1]
        = Department { true, name, vatId, std::llround(price * 100), weighable };
    return commit(std::move(next), {}, Reply::answer(sdk::formatNumber(id)));
}

// Allowed while a document is open, unlike setDepartment: receipt lines are sold by department and
// do not read the products.
Reply PrinterModel::saveProduct(int productId, const QString& name, int deptId, double price,
    int weighable, const QString& barcode, int subCatId)
{
    if (productId < 1 || productId > kMaxProductId || subCatId < 0)
        return Reply::refused(ErrBadProduct, QString::number(productId));
    if (!cleanName(name, kMaxProductName))
        return Reply::refused(ErrBadName, name);
    if (deptId < 1 || deptId > kMaxDepartmentRef)
        return Reply::refused(ErrBadDepartment, QString::number(deptId));
    if (const auto refusal = refusedPriceOrWeighable(price, weighable))
        return *refusal;
    if (barcode.size() > kMaxBarcode || sdk::hasControlCharacter(barcode))
        return Reply::refused(ErrBadName, barcode);
    DeviceState next = m_state;
    // insert replaces a product already stored under this id, so saving one twice updates it.
    next.products.insert(productId,
        Product { name, deptId, std::llround(price * 100), weighable, barcode, subCatId });
    return commit(std::move(next), {}, Reply::answer(sdk::formatNumber(productId)));
}

Reply PrinterModel::printDocumentHeader()
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    // Tested before the increment, so lastDocument never passes kMaxCount here.
    if (m_state.lastDocument >= kMaxCount)
        return Reply::refused(ErrStorage, kNumbersExhausted);
    DeviceState next = m_state;
    const int n = ++next.lastDocument;
    next.document = OpenDocument { n, m_clock(), {}, {} };
    // 0 means that the day has no document yet. The first number taken after a Z report starts the
    // range, and each later one only moves its end.
    if (next.day.firstDocument == 0)
        next.day.firstDocument = n;
    next.day.lastDocument = n;
    const QString printout = roll::receiptStarted(next, m_clock());
    return commit(std::move(next), printout, Reply::answer(sdk::formatNumber(n)));
}

// Adds lines and payments to the open document and closes it when the payments cover the total. It
// may be called several times for one document: without payments the lines are stored and the
// document stays open. Any refusal, even at the last payment, drops everything from that call,
// because the work is done on a copy.
Reply PrinterModel::printJSONDocumentDeptOnly(const QString& json)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &pe);
    if (pe.error != QJsonParseError::NoError)
        return Reply::refused(ErrMalformedDocument, pe.errorString());
    if (!doc.isObject())
        return Reply::refused(ErrMalformedDocument, QStringLiteral("nesne bekleniyor"));
    const QJsonObject root = doc.object();
    if (!root.value("FiscalItems").isArray())
        return Reply::refused(ErrMalformedDocument, QStringLiteral("FiscalItems yok"));
    // Payments may be missing or null, which both mean none; any other type that is not an array
    // is refused.
    const QJsonValue paymentsValue = root.value("Payments");
    if (!paymentsValue.isUndefined() && !paymentsValue.isNull() && !paymentsValue.isArray())
        return Reply::refused(ErrMalformedDocument, QStringLiteral("Payments"));
    if (!m_state.document)
        return Reply::refused(ErrNoDocument);

    // A copy, so that lines accepted before a bad one do not reach m_state.
    OpenDocument d = *m_state.document;
    const QJsonArray items = root.value("FiscalItems").toArray();
    // Counts the lines of earlier calls as well, since the limit is for the whole document.
    if (d.items.size() + items.size() > kMaxItems)
        return Reply::refused(
            ErrMalformedDocument, QStringLiteral("en çok %1 satır").arg(kMaxItems));
    QString printout;
    for (const QJsonValue& v : items) {
        if (!v.isObject())
            return Reply::refused(ErrMalformedDocument, QStringLiteral("satır nesne değil"));
        const QJsonObject o = v.toObject();
        const auto dept = integer(o.value("DeptID"));
        if (!dept)
            return Reply::refused(ErrMalformedDocument, QStringLiteral("DeptID"));
        if (*dept < 1 || *dept > kDepartmentCount || !m_state.departments.at(*dept - 1).defined)
            return Reply::refused(ErrUndefinedDepartment, QString::number(*dept));
        // A missing ID is stored as 0, but one that is present has to be a whole number.
        const auto id = o.contains("ID") ? integer(o.value("ID")) : std::optional<int>(0);
        if (!id)
            return Reply::refused(ErrMalformedDocument, QStringLiteral("ID"));
        if (!o.value("Name").isString() || sdk::hasControlCharacter(o.value("Name").toString()))
            return Reply::refused(ErrMalformedDocument, QStringLiteral("Name"));
        // An empty name sells under the department's; any other must print as it reads, whole.
        const QString name = o.value("Name").toString();
        if (!name.isEmpty())
            if (const auto why = sdk::sale::nameFault(name))
                return Reply::refused(ErrBadName, *why);
        const auto qty = scaled(o.value("Quantity"), 1000, kMaxQuantity);
        if (!qty || *qty <= 0)
            return Reply::refused(ErrBadQuantity);
        const auto price = scaled(o.value("Price"), 10000, kMaxUnitPrice);
        if (!price || *price <= 0)
            return Reply::refused(ErrBadPrice);
        const qint64 amount = sdk::sale::lineAmount(*qty, *price);
        // A line that rounds to 0.00 sells nothing, and a receipt of such lines never closes.
        if (amount <= 0)
            return Reply::refused(ErrBadPrice, QStringLiteral("satır tutarı 0.00'a yuvarlanıyor"));
        // d.total() already includes the lines added before this one, so the limit holds for the
        // growing receipt and not just for a single line.
        if (amount > kMaxAmount || d.total() + amount > kMaxReceiptTotal)
            return Reply::refused(ErrBadPrice, QStringLiteral("tutar çok büyük"));
        const Department& dep = m_state.departments.at(*dept - 1);
        // The VAT number, rate and price are copied into the line, so the open document does not
        // depend on later changes to the department or rates.
        SaleItem item { *id, name, *dept, dep.vatNo, m_state.vatRates.at(dep.vatNo - 1), *qty,
            *price, amount };
        d.items.append(item);
        printout += roll::saleLine(item, dep.name);
    }
    const QJsonArray payments = paymentsValue.toArray();
    // Lines from an earlier call count, so a call with payments and an empty FiscalItems can pay
    // for them.
    if (!payments.isEmpty() && d.items.isEmpty())
        return Reply::refused(ErrNoSale);
    for (const QJsonValue& v : payments) {
        const QJsonObject o = v.toObject();
        const auto type = integer(o.value("Type"));
        if (!v.isObject() || !type || (*type != PaymentCash && *type != PaymentCard))
            return Reply::refused(ErrBadPayment, QStringLiteral("Type"));
        const auto amount = scaled(o.value("PaidTotal"), 100, kMaxAmount);
        if (!amount || *amount <= 0)
            return Reply::refused(ErrBadPayment, QStringLiteral("PaidTotal"));
        // A card is charged no more than what is due: change comes from the drawer only.
        if (*type == PaymentCard && *amount > d.total() - d.paid())
            return Reply::refused(
                ErrBadPayment, QStringLiteral("kart ödemesi kalan tutarı aşıyor"));
        d.payments.append(Payment { *type, *amount });
    }

    DeviceState next = m_state;
    // Payments are required as well as coverage, or a document without lines, where 0 covers 0,
    // would close here instead of in closeReceipt.
    const bool closes = !d.payments.isEmpty() && d.paid() >= d.total();
    if (closes) {
        const qint64 change = d.paid() - d.total();
        QMap<int, VatTotal> vat;
        // Gross amounts are summed by VAT number first and the tax is worked out once on each sum,
        // so rounding happens once per rate and not on every line.
        for (const SaleItem& i : d.items) {
            vat[i.vatNo].rate = i.rate;
            vat[i.vatNo].gross += i.amount;
        }
        for (auto it = vat.begin(); it != vat.end(); ++it) {
            it->tax = taxOf(it->gross, it->rate);
            VatTotal& day = next.day.byVat[it.key()];
            day.rate = it->rate;
            day.gross += it->gross;
            day.tax += it->tax;
        }
        for (const Payment& p : d.payments)
            (p.type == PaymentCash ? next.day.cash : next.day.card) += p.amount;
        // The day's cash counts what stays in the drawer. For a total of 50.00 paid with 30.00 by
        // card and 25.00 in cash, cash rises by 25.00 and falls by 5.00 change, so card and cash
        // together come to 50.00.
        next.day.cash -= change;
        next.day.receipts += 1;
        printout += roll::receiptEnd(d, vat, m_state.serial);
        next.document.reset();
        next.lastVoided = false;
    } else {
        // A partly paid document stays open with its payments, so a later call can add the rest.
        next.document = d;
    }
    return commit(std::move(next), printout,
        Reply::answer(sdk::formatDocumentResult({ d.number, d.total(), d.paid(), closes })));
}

Reply PrinterModel::closeReceipt(bool slipCopy)
{
    if (!m_state.document)
        return Reply::refused(ErrNoDocument);
    // Refers into m_state, which commit replaces. The reply reads d.number while commit's
    // arguments are built; d must not be used after the call.
    const OpenDocument& d = *m_state.document;
    if (!d.items.isEmpty() && d.paid() < d.total())
        return Reply::refused(ErrPaymentInsufficient,
            QStringLiteral("kalan %1").arg(sdk::formatMoney(d.total() - d.paid())));
    // Only a document without sales can still be open here: a paid receipt closes itself.
    DeviceState next = m_state;
    next.document.reset();
    next.lastVoided = false;
    const QString printout = roll::emptyReceipt(d.number, slipCopy, m_state.serial);
    return commit(std::move(next), printout, Reply::answer(sdk::formatNumber(d.number)));
}

// Works with or without lines and payments. The number stays used, and since sales reach the day's
// totals only when a receipt closes, only the count of voids changes.
Reply PrinterModel::voidReceipt()
{
    if (!m_state.document)
        return Reply::refused(ErrNoDocument);
    const OpenDocument& d = *m_state.document;
    DeviceState next = m_state;
    next.document.reset();
    // Reported by getPrinterStatus until a later document is closed or a report is printed;
    // opening a new document does not clear it.
    next.lastVoided = true;
    next.day.voids += 1;
    const QString printout = roll::voided(d);
    return commit(std::move(next), printout, Reply::answer(sdk::formatNumber(d.number)));
}

// Goes to the print sink only: neither the state nor the journal changes, so it also works while a
// document is open.
Reply PrinterModel::openDrawer()
{
    if (m_printSink)
        m_printSink(roll::drawerOpened());
    return Reply::answer(sdk::formatAccepted({}));
}

// Takes a document number and extends the day's range but leaves the totals as they are. All
// copies share that one number.
Reply PrinterModel::printXReport(int copies)
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    if (m_state.lastDocument >= kMaxCount)
        return Reply::refused(ErrStorage, kNumbersExhausted);
    if (copies < 1 || copies > kMaxCopies)
        return Reply::refused(ErrBadCopies, QString::number(copies));
    DeviceState next = m_state;
    const int n = ++next.lastDocument;
    if (next.day.firstDocument == 0)
        next.day.firstDocument = n;
    next.day.lastDocument = n;
    next.lastVoided = false;
    const QString printout = roll::xReport(next, copies, m_clock);
    return commit(std::move(next), printout, Reply::answer(sdk::formatNumber(n)));
}

// Ends the day. Like an X report it takes a document number, but the reply carries the Z number:
// with lastDocument 41 and lastZ 6 it becomes document 42 and answers 7.
Reply PrinterModel::printZReport()
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    if (m_state.lastDocument >= kMaxCount)
        return Reply::refused(ErrStorage, kNumbersExhausted);
    DeviceState next = m_state;
    const int n = ++next.lastDocument;
    if (next.day.firstDocument == 0)
        next.day.firstDocument = n;
    next.day.lastDocument = n;
    next.lastVoided = false;
    // Has to be made before the totals are cleared below, since the report prints from next. The
    // stored ZReport also takes its copy of the day first.
    const QString printout = roll::zReport(next, m_clock());
    const int z = ++next.lastZ;
    next.zReports.append(ZReport { z, n, m_clock(), next.day });
    next.day = DayTotals {};
    return commit(std::move(next), printout, Reply::answer(sdk::formatNumber(z)));
}

Reply PrinterModel::setLogo(int index, const QString& line)
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    if (index < 0 || index >= kLogoLines)
        return Reply::refused(ErrBadLogoIndex, QString::number(index));
    // Size is counted in QString's UTF-16 units, not in UTF-8 bytes. An empty line is accepted and
    // clears that logo line.
    if (line.size() > kMaxLogoLine)
        return Reply::refused(ErrLineTooLong, QString::number(kMaxLogoLine));
    if (sdk::hasControlCharacter(line))
        return Reply::refused(ErrBadName);
    DeviceState next = m_state;
    next.logo[index] = line;
    return commit(std::move(next), {}, Reply::answer(sdk::formatLogoLine({ index, line })));
}

QByteArray PrinterModel::replyFrame(quint16 seq, const Reply& r)
{
    // The bare reason travels beside the refusal's text so a raised error reads as the
    // printer's words, not as a response text.
    const QString reason = r.accepted ? QString() : sdk::parseRefusal(r.text).value.message;
    return sdk::replyFrame(seq, { r.accepted ? 0 : r.code, r.text, reason });
}

// A SHA-256 digest takes 32 bytes whatever the payload's length, so a kept exchange can identify
// its request without storing it.
QByteArray PrinterModel::requestDigest(QByteArrayView payload)
{
    return QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
}

// Keeps one exchange for each pair of session and owner. A known pair is overwritten in place and
// keeps its position; a new one goes to the end, and the first entries are dropped once there are
// more than kKeptSessions.
QList<Exchange> PrinterModel::withExchange(QList<Exchange> list, const Exchange& e)
{
    for (Exchange& x : list) {
        if (x.session == e.session && x.owner == e.owner) {
            x = e;
            return list;
        }
    }
    list.append(e);
    while (list.size() > kKeptSessions)
        list.removeFirst();
    return list;
}

// The pointer leads into m_exchanges, so it holds only until the list next changes. Copy what is
// needed before running another command.
const Exchange* PrinterModel::exchangeOf(const QString& session, const QString& owner) const
{
    for (const Exchange& e : m_exchanges)
        if (e.session == session && e.owner == owner)
            return &e;
    return nullptr;
}

bool PrinterModel::beginSession(const QString& session, const QString& owner)
{
    QList<Exchange> list = m_exchanges;
    // Removed and added again, not overwritten: the session moves to the end and becomes the last
    // to be dropped.
    list.removeIf([&](const Exchange& e) { return e.session == session && e.owner == owner; });
    // A sequence number of -1 lies outside what a quint16 can hold, so it marks a session that has
    // no request yet.
    list.append(Exchange { session, owner, -1, {}, {} });
    while (list.size() > kKeptSessions)
        list.removeFirst();
    DeviceState next = m_state;
    next.exchanges = list;
    QString why;
    if (!m_statePath.isEmpty() && !saveStateFile(m_statePath, next, &why)) {
        qWarning().noquote() << "virtual printer:" << why;
        return false;
    }
    // Taken over only after the save, so after a failed one the old exchange of this session is
    // still there.
    m_exchanges = list;
    m_state = std::move(next);
    ++m_revision;
    return true;
}

QByteArray PrinterModel::executeExchange(const QString& session, quint16 seq,
    QByteArrayView payload, const sdk::Request& request, Reply* reply, const QString& owner)
{
    // Set before execute, because commit writes this exchange together with the change it makes.
    // It has no reply yet; commit fills that in.
    m_recording = Exchange { session, owner, seq, requestDigest(payload), {} };
    const Reply r = execute(request);
    const QByteArray frame = replyFrame(seq, r);
    if (m_recording) {
        // Nothing was written (a query, a refusal, a failed write): kept in memory.
        m_recording->reply = frame;
        // m_exchanges may thus be ahead of the list in the state file. The next commit that
        // records an exchange, or the next beginSession, writes these entries out too.
        m_exchanges = withExchange(m_exchanges, *m_recording);
        m_recording.reset();
    }
    if (reply)
        *reply = r;
    return frame;
}

// Stores a frame that was made without executeExchange, in memory only like a query's reply, so it
// is lost if the process ends before the next save that includes m_exchanges.
void PrinterModel::keepExchange(const QString& session, quint16 seq, QByteArrayView payload,
    const QByteArray& frame, const QString& owner)
{
    m_exchanges = withExchange(
        m_exchanges, Exchange { session, owner, seq, requestDigest(payload), frame });
}

// The argument positions are the wire order of each command. There is no default label, so a
// compiler that checks enum switches can point out a new Command without a case; a value outside
// the enum falls through to the refusal at the end.
Reply PrinterModel::execute(const sdk::Request& r)
{
    using sdk::Command;
    switch (r.command) {
    case Command::GetVATRate:
        return getVATRate(r.intArg(0));
    case Command::GetDepartment:
        return getDepartment(r.intArg(0));
    case Command::GetLogo:
        return getLogo(r.intArg(0));
    case Command::SetDepartment:
        return setDepartment(r.intArg(0), r.textArg(1), r.intArg(2), r.priceArg(3), r.intArg(4));
    case Command::SaveProduct:
        return saveProduct(r.intArg(0), r.textArg(1), r.intArg(2), r.priceArg(3), r.intArg(4),
            r.textArg(5), r.intArg(6));
    case Command::PrintDocumentHeader:
        return printDocumentHeader();
    case Command::PrintJSONDocumentDeptOnly:
        return printJSONDocumentDeptOnly(r.textArg(0));
    case Command::CloseReceipt:
        return closeReceipt(r.boolArg(0));
    case Command::VoidReceipt:
        return voidReceipt();
    case Command::OpenDrawer:
        return openDrawer();
    case Command::PrintXReport:
        return printXReport(r.intArg(0));
    case Command::PrintZReport:
        return printZReport();
    case Command::SetLogo:
        return setLogo(r.intArg(0), r.textArg(1));
    case Command::GetPrinterStatus:
        return getPrinterStatus();
    }
    return Reply::refused(ErrUnknownCommand);
}

} // namespace emulator
