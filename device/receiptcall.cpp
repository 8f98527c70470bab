// The typed receipt call of THuginFP300: check, status, print, and settle a lost answer.
#include "YNOKC.h"
#include "receipt.h"

#include "sdk/compactprinter.h"
#include "sdk/contract.h"
#include "sdk/protocol.h"
#include "sdk/sdkerror.h"
#include "sdk/settlement.h"
#include "sdk/text.h"

#include <QElapsedTimer>
#include <QThread>

using device::ReceiptOutcome;
using device::ReceiptResult;
namespace sale = sdk::sale;

namespace {

// Between tries to reach the printer again while a lost answer is settled.
constexpr int kSettleRetryMs = 200;

QString money(qint64 kurus)
{
    return sdk::formatMoney(kurus);
}

void fail(ReceiptResult& r, ReceiptOutcome outcome, int code, const QString& message)
{
    r.outcome = outcome;
    r.errorCode = code;
    r.message = message;
}

// The text of a status answer that does not read, as an error of the link's kind.
sdk::PrinterStatus statusOf(const QString& answer)
{
    const auto s = sdk::parsePrinterStatus(answer);
    // A negative counter is no counter: settling by it could take another document for ours.
    if (!s.valid() || s.value.lastDocument < 0 || s.value.openDocument < 0 || s.value.zNumber < 0)
        throw sdk::SdkError(sdk::ErrProtocol,
            QStringLiteral("yazarkasanın durum yanıtı okunamadı: ") + sdk::printableText(answer));
    return s.value;
}

bool isDocumentOpenRefusal(const sdk::SdkError& e)
{
    const QString open = sdk::errorText(sdk::printer::ErrDocumentOpen);
    const QString d = e.description();
    return e.code() == sdk::ErrPrinterRefused && (d == open || d.startsWith(open + QChar(':')));
}

// Why an answer was lost, in the error table's Turkish (the link's own words are the operating
// system's): what a settled or unknown receipt tells its caller.
QString lossText(const sdk::SdkError& e)
{
    if (e.code() == sdk::ErrOutcomeUnknown)
        return QStringLiteral("yazarkasanın yanıtı kayboldu");
    return sdk::errorText(e.code());
}

// The document a void cancelled: the one the counters foretold, else the number the void's
// answer carries ("0|0|7"; the bridge knows no counters), else 0.
int voided(int ours, const QString& answer)
{
    if (ours > 0)
        return ours;
    const auto n = sdk::parseNumber(answer);
    return n.valid() && n.value > 0 ? int(n.value) : 0;
}

} // namespace

sdk::PrinterStatus THuginFP300::printerStatus()
{
    if (!Fconnected || !FCompactPrinter)
        throw sdk::SdkError(sdk::ErrNotConnected, QStringLiteral("Bağlı Değil"));
    return statusOf(FCompactPrinter->GetPrinterStatus());
}

bool THuginFP300::hasStatusQuery() const
{
    return FCompactPrinter && FCompactPrinter->hasStatusQuery();
}

bool THuginFP300::reconnect()
{
    releaseLinks();
    Fconnected = false;
    return Connect();
}

std::optional<sdk::PrinterStatus> THuginFP300::statusAfterLoss(qint64 deadlineMs, QString* why)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        try {
            if (reconnect())
                return printerStatus();
            *why = FLastErrorCode != 0   ? sdk::errorText(FLastErrorCode)
                : FErrorString.isEmpty() ? QStringLiteral("yazarkasa bu terminali kabul etmedi")
                                         : FErrorString;
        } catch (const sdk::SdkError& e) {
            *why = sdk::errorText(e.code());
        } catch (const std::exception& e) {
            *why = QString::fromUtf8(e.what());
        }
        if (clock.elapsed() + kSettleRetryMs > deadlineMs)
            return std::nullopt;
        QThread::msleep(kSettleRetryMs);
    }
}

void THuginFP300::settleReceipt(ReceiptResult& r, const sdk::PrinterStatus& before,
    const device::ReceiptOptions& options, const QString& lost, bool voidSent)
{
    if (!FCompactPrinter->hasStatusQuery()) {
        // The maker's SDK (the bridge) has no status query: nothing can tell what the printer
        // did, and asking later cannot either.
        fail(r, ReceiptOutcome::Unknown, sdk::ErrOutcomeUnknown,
            sdk::outcomeUnknownText()
                + QStringLiteral(" (toplam %1): %2; yazarkasanın SDK'sında durum sorgusu yok, "
                                 "sonuç yazarkasadan okunamaz: rulosuna bakın")
                      .arg(money(r.expectedTotal), lost));
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const int ours = sdk::nextDocument(before);
    const auto unknown = [&](const QString& why) {
        fail(r, ReceiptOutcome::Unknown, sdk::ErrOutcomeUnknown,
            sdk::outcomeUnknownText()
                + QStringLiteral(" (belge %1, toplam %2): %3")
                      .arg(ours)
                      .arg(money(r.expectedTotal), why));
    };
    QString why;
    auto now = statusAfterLoss(options.settleMs, &why);
    if (!now) {
        unknown(lost + QStringLiteral("; yazarkasaya yeniden ulaşılamadı: ") + why);
        r.settleLater = true;
        return;
    }
    for (;;) {
        switch (sdk::settle(sdk::SettledOperation::Receipt, before, *now, voidSent)) {
        case sdk::Settlement::Printed:
            r.outcome = ReceiptOutcome::Printed;
            r.settled = true;
            r.document = ours;
            r.zNumber = now->zNumber;
            r.total = r.expectedTotal;
            r.closed = true;
            r.errorCode = 0;
            r.message.clear();
            return;
        case sdk::Settlement::Voided:
            r.settled = true;
            r.voidedDocument = ours;
            return fail(r, ReceiptOutcome::NotPrinted, 0,
                QStringLiteral("fiş yarım kalmıştı ve iptal edildi (belge %1); yazdırılmadı")
                    .arg(ours));
        case sdk::Settlement::NotPrinted:
            r.settled = true;
            return fail(r, ReceiptOutcome::NotPrinted, 0,
                QStringLiteral("fiş yazarkasaya ulaşmadı; yazdırılmadı (%1)").arg(lost));
        case sdk::Settlement::Unknown:
            return unknown(
                QStringLiteral("yazarkasanın sayaçları sonucu söylemiyor (son belge "
                               "%1, açık belge %2); %3")
                    .arg(now->lastDocument)
                    .arg(now->open ? QString::number(now->openDocument) : QStringLiteral("yok"),
                        lost));
        case sdk::Settlement::VoidIt:
            if (voidSent)
                return unknown(QStringLiteral("yarım kalan belge %1 iptal edilemedi").arg(ours));
            break;
        }
        // Our document is still open: nothing of it counts until it is voided.
        if (options.beforeVoid)
            options.beforeVoid(ours);
        voidSent = true;
        try {
            FCompactPrinter->VoidReceipt();
            r.settled = true;
            r.voidedDocument = ours;
            return fail(r, ReceiptOutcome::NotPrinted, 0,
                QStringLiteral("fiş yarım kalmıştı ve iptal edildi (belge %1); yazdırılmadı")
                    .arg(ours));
        } catch (const sdk::SdkError& e) {
            if (sdk::consequenceOf(e.code()) == sdk::Consequence::Refused) {
                // Refused (nothing open any more?): the counters say what happened.
                try {
                    now = printerStatus();
                    continue;
                } catch (const std::exception& s) {
                    why = QString::fromUtf8(s.what());
                }
            } else {
                why = e.message();
            }
        }
        const qint64 left = options.settleMs - clock.elapsed();
        now = left > 0 ? statusAfterLoss(left, &why) : std::nullopt;
        if (!now) {
            unknown(QStringLiteral("iptalin yanıtı alınamadı: ") + why);
            r.settleLater = true;
            return;
        }
    }
}

ReceiptResult THuginFP300::printReceipt(
    const sale::Sale& input, const device::ReceiptOptions& options)
{
    ReceiptResult r;
    FLastErrorCode = 0;
    if (!Fconnected || !FCompactPrinter) {
        fail(r, ReceiptOutcome::NotPrinted, sdk::ErrNotConnected, QStringLiteral("Bağlı Değil"));
        return r;
    }
    sale::Sale s = input;
    for (sale::Line& l : s.lines)
        l.name = sale::normalizedName(l.name);
    if (const auto f = sale::saleFault(s)) {
        fail(r, ReceiptOutcome::Refused, sdk::ErrInvalidArgument, f->message);
        r.faultLine = f->line;
        r.faultField = f->field;
        return r;
    }
    r.expectedTotal = sale::total(s.lines);

    try {
        if (FKDVList->Count() == 0)
            LoadKDVList();
    } catch (const sdk::SdkError& e) {
        fail(r, ReceiptOutcome::NotPrinted, e.code(),
            QStringLiteral("yazarkasanın KDV tablosu okunamadı: ") + e.message());
        return r;
    } catch (const std::exception& e) {
        fail(r, ReceiptOutcome::NotPrinted, sdk::ErrProtocol,
            QStringLiteral("yazarkasanın KDV tablosu okunamadı: ") + QString::fromUtf8(e.what()));
        return r;
    }

    device::ReceiptWriter writer(s.lines.size());
    for (qsizetype i = 0; i < s.lines.size(); ++i) {
        const sale::Line& l = s.lines[i];
        const PKDV kdv = FKDVList->findItemByKDV(l.vat);
        QString why;
        if (!kdv) {
            QStringList known;
            for (int k = 0; k < FKDVList->Count(); ++k)
                known.append(QString::number(FKDVList->Items(k)->KDV));
            why = QStringLiteral("%") + QString::number(l.vat)
                + QStringLiteral(" yazarkasanın KDV tablosunda yok (")
                + (known.isEmpty() ? QStringLiteral("tablo boş")
                                   : QStringLiteral("tabloda: ") + known.join(QStringLiteral(", ")))
                + QChar(')');
        } else if (!hasDepartmentFor(kdv->ID)) {
            why = QStringLiteral("%%1 oranında satış yapan departman yazarkasada tanımlı değil "
                                 "(KDV no %2)")
                      .arg(l.vat)
                      .arg(kdv->ID);
        }
        if (!why.isEmpty()) {
            fail(r, ReceiptOutcome::Refused, sdk::printer::ErrUndefinedDepartment, why);
            r.faultLine = int(i);
            r.faultField = sale::Field::Vat;
            return r;
        }
        writer.addExactItem(kdv->ID, l.quantity, l.price, l.name, kdv->DepartmanID);
    }
    writer.finishExact(s.cash, s.card);
    if (!device::documentFitsRequest(writer.text())) {
        fail(r, ReceiptOutcome::Refused, sdk::ErrInvalidArgument,
            QStringLiteral("belge yazarkasaya gönderilemeyecek kadar büyük (%1 bayt; bir istekte "
                           "en çok %2 bayt gider)")
                .arg(device::documentRequestSize(writer.text()))
                .arg(sdk::kMaxPayload));
        return r;
    }

    // Without a status query (the bridge) the receipt goes out blind, as FisKes sends it: no
    // expected document number, and a document left open shows as the header's refusal.
    const bool counters = FCompactPrinter->hasStatusQuery();
    sdk::PrinterStatus before;
    if (counters) {
        try {
            before = options.before ? *options.before : printerStatus();
        } catch (const sdk::SdkError& e) {
            // Only a query went out: nothing was printed.
            fail(r, ReceiptOutcome::NotPrinted, e.code(), e.message());
            return r;
        }
        if (before.open) {
            fail(r, ReceiptOutcome::Refused, sdk::printer::ErrDocumentOpen,
                sdk::errorText(sdk::printer::ErrDocumentOpen)
                    + QStringLiteral(": yazarkasada açık belge var (belge %1)")
                          .arg(before.openDocument));
            return r;
        }
    }
    const int ours = counters ? sdk::nextDocument(before) : 0;
    r.expectedDocument = ours;
    r.zNumber = before.zNumber;

    bool headerDone = false;
    QString answer;
    try {
        FCompactPrinter->PrintDocumentHeader();
        headerDone = true;
        answer = FCompactPrinter->PrintJSONDocumentDeptOnly(writer.text());
    } catch (const sdk::SdkError& e) {
        if (sdk::consequenceOf(e.code()) != sdk::Consequence::Refused) {
            settleReceipt(r, before, options, lossText(e));
            return r;
        }
        fail(r, ReceiptOutcome::Refused, e.code(), e.description());
        if (!headerDone) {
            // The printer's refusal 1: a document is open after all (ours or another's).
            if (isDocumentOpenRefusal(e))
                r.errorCode = sdk::printer::ErrDocumentOpen;
            return r;
        }
        // The header opened our document: void it, so the refusal costs no receipt.
        if (options.beforeVoid)
            options.beforeVoid(ours);
        try {
            r.voidedDocument = voided(ours, FCompactPrinter->VoidReceipt());
        } catch (const sdk::SdkError& v) {
            const QString refusal = r.message;
            settleReceipt(r, before, options, lossText(v), true);
            // Settled as not printed, it is still the printer's refusal the caller must see.
            if (r.outcome == ReceiptOutcome::NotPrinted) {
                r.outcome = ReceiptOutcome::Refused;
                r.errorCode = e.code();
                r.message = refusal;
            }
        }
        return r;
    }

    const auto doc = sdk::parseDocumentResult(answer);
    if (!doc.valid() && !counters) {
        // The maker's SDK answers in its own words: its calls returning normally is all it says
        // (FisKes asks no more), so the document is taken as closed with the sale's total.
        r.outcome = ReceiptOutcome::Printed;
        r.total = r.expectedTotal;
        r.paid = s.cash + s.card;
        r.closed = true;
        return r;
    }
    if (!doc.valid()) {
        settleReceipt(r, before, options,
            QStringLiteral("belge yanıtı okunamadı: ") + sdk::printableText(answer));
        return r;
    }
    r.document = doc.value.document;
    r.total = doc.value.total;
    r.paid = doc.value.paid;
    r.closed = doc.value.closed;
    if (!doc.value.closed) {
        // A receipt the printer left open is no sale: void it rather than report it printed.
        const QString why = QStringLiteral("yazarkasa fişi kapatmadı (toplam %1, ödenen %2)")
                                .arg(money(doc.value.total), money(doc.value.paid));
        if (options.beforeVoid)
            options.beforeVoid(ours);
        try {
            r.voidedDocument = voided(ours, FCompactPrinter->VoidReceipt());
            fail(r, ReceiptOutcome::NotPrinted, sdk::printer::ErrPaymentInsufficient,
                why + QStringLiteral("; belge %1 iptal edildi").arg(r.voidedDocument));
        } catch (const sdk::SdkError& v) {
            settleReceipt(r, before, options, lossText(v), true);
            if (r.outcome == ReceiptOutcome::NotPrinted)
                r.message = why + QStringLiteral("; ") + r.message;
        }
        return r;
    }
    if (doc.value.total != r.expectedTotal || (counters && doc.value.document != ours)) {
        fail(r, ReceiptOutcome::Mismatch, sdk::ErrProtocol,
            QStringLiteral("fiş yazdırıldı ama yazarkasanın bildirdiği belge %1, toplam %2; "
                           "beklenen belge %3, toplam %4")
                .arg(doc.value.document)
                .arg(money(doc.value.total))
                .arg(counters ? QString::number(ours) : QStringLiteral("bilinmiyor"))
                .arg(money(r.expectedTotal)));
        return r;
    }
    r.outcome = ReceiptOutcome::Printed;
    return r;
}
