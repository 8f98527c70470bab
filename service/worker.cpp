#include "worker.h"

#include "answers.h"

#include "cli/salefile.h"
#include "device/connection.h"
#include "device/receiptcall.h"
#include "sdk/compactprinter.h"
#include "sdk/contract.h"
#include "sdk/sale.h"
#include "sdk/sdkerror.h"
#include "sdk/settlement.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace service {

// The driver as the window uses it, with its VAT table and printer in view.
class Driver : public THuginFP300 {
public:
    using THuginFP300::THuginFP300;
    const TKDVList& kdvList() const { return *FKDVList; }
    // The receipt call reads the table again when it is empty: the printer may have been
    // programmed since the last receipt.
    void forgetVatTable() { FKDVList->Reset(); }
    // Null once DisConnect has released it.
    sdk::CompactPrinter* printer() { return FCompactPrinter.get(); }
};

namespace {

    using ledger::Event;

    Outcome failed(Error e, const QString& message)
    {
        return Outcome { Event::NotPrinted, errorRow(e).status, errorBody(e, message) };
    }

    Outcome refused(const QString& message)
    {
        return failed(Error::Refused, reasonOf(message));
    }

    // `settleLater`: the printer's counters can tell once it is reached again.
    Outcome unknown(const QString& message, bool settleLater)
    {
        // Said once: the driver's own message often begins with the same words.
        const QString head = sdk::outcomeUnknownText();
        QString why = reasonOf(message);
        if (why.startsWith(head))
            why = why.mid(head.size());
        while (why.startsWith(u':') || why.startsWith(u' '))
            why.remove(0, 1);
        return Outcome { settleLater ? Event::AskLater : Event::Lost,
            errorRow(Error::OutcomeUnknown).status,
            errorBody(Error::OutcomeUnknown,
                why.isEmpty() ? head : QStringLiteral("%1 (%2)").arg(head, why)) };
    }

    Outcome ok(QJsonObject body)
    {
        return Outcome { Event::Printed, 200, std::move(body) };
    }

    // What the printer's counters can tell of a recorded operation (operations.cpp).
    std::optional<sdk::SettledOperation> settledAs(const QString& operation)
    {
        const Operation* op = operationNamed(operation);
        return op ? op->settled : std::nullopt;
    }

    QString timestamp()
    {
        return QDateTime::currentDateTime().toString(Qt::ISODate);
    }

    // Exact decimal text ("7.5000") to its scaled integer; the text has been checked.
    qint64 scaled(const QJsonValue& v, int places)
    {
        QString why;
        return cli::parseDecimal(v.toString(), places, &why).value_or(0);
    }

    QString fieldName(sdk::sale::Field f)
    {
        switch (f) {
        case sdk::sale::Field::Name:
            return QStringLiteral("name");
        case sdk::sale::Field::Quantity:
            return QStringLiteral("quantity");
        case sdk::sale::Field::Price:
            return QStringLiteral("price");
        case sdk::sale::Field::Vat:
            return QStringLiteral("vat");
        case sdk::sale::Field::Cash:
            return QStringLiteral("cash");
        case sdk::sale::Field::Card:
            return QStringLiteral("card");
        case sdk::sale::Field::Lines:
            break;
        }
        return QStringLiteral("lines");
    }

    // The counters as the store keeps them, and back; the voided flag of the status before is
    // never needed to settle.
    Snapshot snapshotOf(const sdk::PrinterStatus& s)
    {
        return Snapshot { s.lastDocument, s.open, s.openDocument, s.zNumber };
    }
    sdk::PrinterStatus statusOf(const Snapshot& s)
    {
        return sdk::PrinterStatus { s.lastDocument, s.open, s.openDocument, s.zNumber, false };
    }

    // A printed receipt's answer, one shape whether the printer said it or settlement found it.
    QJsonObject receiptBody(int document, int z, const QJsonObject& request)
    {
        // z 0: not known (the maker's SDK tells no Z number).
        return QJsonObject { { QStringLiteral("document"), document },
            { QStringLiteral("z"), z > 0 ? QJsonValue(z) : QJsonValue() },
            { QStringLiteral("total"), request.value(QStringLiteral("total")) },
            { QStringLiteral("paid"),
                sdk::formatMoney(scaled(request.value(QStringLiteral("cash")), 2)
                    + scaled(request.value(QStringLiteral("card")), 2)) },
            { QStringLiteral("cash"), request.value(QStringLiteral("cash")) },
            { QStringLiteral("card"), request.value(QStringLiteral("card")) },
            { QStringLiteral("printedAt"), timestamp() } };
    }

} // namespace

PrinterWorker::PrinterWorker(PrinterConfig config, Store* store)
    : m_config(std::move(config))
    , m_store(store)
{
    m_thread.setObjectName(QStringLiteral("printer-") + m_config.id);
}

PrinterWorker::~PrinterWorker()
{
    stop();
}

// From here on, calls queued to this object run on m_thread. The settling is queued before start
// returns, so it comes ahead of jobs submitted afterwards.
void PrinterWorker::start()
{
    moveToThread(&m_thread);
    // The driver and the store connection belong to the thread: both go before it ends.
    connect(
        &m_thread, &QThread::finished, this, [] {}, Qt::DirectConnection);
    m_thread.start();
    QMetaObject::invokeMethod(
        this, [this] { settlePending(); }, Qt::QueuedConnection);
}

// The cleanup is queued behind the jobs already submitted, so those finish first, and wait blocks
// the caller until then. A second call finds the thread ended and returns, so the destructor may
// follow an explicit stop. Called from the worker's own thread, it would wait for itself.
void PrinterWorker::stop()
{
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_stopping = true;
            m_driver.reset();
            m_store->closeThreadConnection();
            m_thread.quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void PrinterWorker::submit(
    const QString& task, const Operation& op, const QJsonObject& body, Done done, bool resume)
{
    QMetaObject::invokeMethod(
        this,
        [this, task, &op, body, done = std::move(done), resume] {
            if (m_stopping)
                return;
            // A new record or one queued again; a resumed one says its state itself.
            m_state = State::Queued;
            m_before.reset();
            Outcome o;
            try {
                o = resume ? this->resume(task, op, body) : (this->*op.run)(task, body);
            } catch (const std::exception& e) {
                // An error from outside the printer access layer (the dataset, the driver's
                // own checks) may have come after the printer was touched.
                dropDriver();
                o = task.isEmpty() ? failed(Error::Internal, QString::fromUtf8(e.what()))
                                   : unknown(QString::fromUtf8(e.what()), false);
            }
            if (op.kind == OperationKind::Printing)
                conclude(task, m_state, o);
            done(o);
        },
        Qt::QueuedConnection);
}

Outcome PrinterWorker::resume(const QString& task, const Operation& op, const QJsonObject& body)
{
    // Connecting settles whatever an earlier run or a broken link left open.
    Outcome failure;
    ensureConnected(&failure);
    const auto row = m_store->byTask(task);
    if (!row) {
        Outcome lost = failed(Error::Internal, QStringLiteral("kayıt kayboldu: ") + task);
        lost.event.reset();
        return lost;
    }
    m_state = row->state;
    if (row->state == State::Failed && !row->settlePending) {
        // Settled as never printed: the caller's repeat is the request's next attempt.
        if (const auto m = ledger::transition(task, m_state, Event::Retry)) {
            m_store->requeue(task);
            m_state = m->to;
            return (this->*op.run)(task, body);
        }
    }
    if (row->settlePending) {
        // Still to be asked of a printer that cannot be reached now: not "may have printed"
        // yet, but "ask again". The record stays as it is, awaiting its settlement.
        return Outcome { Event::Unreached, errorRow(Error::Unreachable).status,
            errorBody(Error::Unreachable,
                QStringLiteral("yazarkasaya ulaşılamıyor; önceki isteğin sonucu ona sorulacak, "
                               "aynı anahtarla yeniden deneyin")) };
    }
    // Settled: the record's own answer, and the record as it is.
    return Outcome { std::nullopt, row->httpStatus, row->result };
}

void PrinterWorker::conclude(const QString& task, State& state, Outcome& o)
{
    if (!o.event)
        return;
    const Event event = *o.event;
    const auto m = ledger::transition(task, state, event);
    if (!m) {
        o = Outcome { std::nullopt, errorRow(Error::Internal).status,
            errorBody(Error::Internal,
                QStringLiteral("kayıt %1 durumundan bu sonuca geçemez (%2); yazarkasayı kontrol "
                               "edin")
                    .arg(stateName(state), QLatin1String(ledger::eventName(event)))) };
        return;
    }
    m_store->finish(task, m->to, o.body, m->settlePending);
    state = m->to;
}

void PrinterWorker::dropDriver()
{
    m_driver.reset();
}

Outcome PrinterWorker::failureBeforePrint(const QString& message, int code)
{
    dropDriver();
    switch (classify(code)) {
    case Failure::Refused:
        return refused(message);
    case Failure::Silent:
        return failed(Error::Silent, QStringLiteral("yazarkasa zamanında yanıt vermedi"));
    case Failure::OutcomeUnknown:
    case Failure::Unreachable:
        break;
    }
    // The error table's Turkish text, not the link's own words (an operating system's English).
    return failed(
        Error::Unreachable, QStringLiteral("yazarkasaya ulaşılamıyor: ") + sdk::errorText(code));
}

bool PrinterWorker::ensureConnected(Outcome* failure)
{
    if (m_driver && m_driver->Connected() && m_driver->printer())
        return true;
    dropDriver();
    std::unique_ptr<Driver> d;
    try {
        d = device::makeDriver<Driver>(m_config.connection(), GetMotherBoardSerial());
    } catch (const sdk::SdkError& e) {
        // The maker's SDK could not be loaded (SDKDIR): nothing was sent.
        *failure = failed(Error::Unreachable,
            QStringLiteral("yazarkasanın SDK'sı yüklenemedi: ") + e.description());
        return false;
    }
    if (!d->Connect()) {
        const QString why = d->ErrorString();
        if (why.isEmpty())
            *failure = failed(Error::Unreachable,
                QStringLiteral("yazarkasa bu terminali kabul etmedi; seri numarasını (%1) "
                               "denetleyin")
                    .arg(m_config.serialNo));
        else
            *failure
                = failureBeforePrint(why, d->LastErrorCode() ? d->LastErrorCode() : sdk::ErrIo);
        return false;
    }
    m_driver = std::move(d);
    // Whatever a broken link left unsettled is settled before anything new is printed, while
    // the printer's counters still tell about it alone.
    settlePending();
    if (!m_driver)
        *failure = failed(Error::Unreachable, QStringLiteral("yazarkasayla bağlantı kesildi"));
    return m_driver != nullptr;
}

std::optional<sdk::PrinterStatus> PrinterWorker::snapshot(QString* error, int* code)
{
    try {
        return m_driver->printerStatus();
    } catch (const sdk::SdkError& e) {
        *error = e.message();
        *code = e.code();
    }
    return std::nullopt;
}

bool PrinterWorker::begin(const QString& task, Outcome* failure)
{
    if (!ensureConnected(failure))
        return false;
    // The maker's SDK (the bridge) has no status query: the request is recorded without
    // counters, and a lost answer stays unknown for the operator to resolve.
    std::optional<Snapshot> counters;
    if (m_driver->hasStatusQuery()) {
        QString error;
        int code = 0;
        const auto before = snapshot(&error, &code);
        if (!before) {
            *failure = failureBeforePrint(error, code);
            return false;
        }
        counters = snapshotOf(*before);
    }
    const auto m = ledger::transition(task, m_state, Event::Begin);
    if (!m || !m_store->markPrinting(task, counters)) {
        *failure = failed(
            Error::Internal, QStringLiteral("istek kaydedilemedi; yazarkasaya gönderilmedi"));
        return false;
    }
    m_state = m->to;
    // As the store keeps them: a settlement after a crash judges by the same counters.
    if (counters)
        m_before = statusOf(*counters);
    return true;
}

void PrinterWorker::settlePending()
{
    const QList<Request> open = m_store->awaitingSettlement(m_config.id);
    if (open.isEmpty())
        return;
    Outcome failure;
    if (!m_driver) {
        if (!ensureConnected(&failure))
            return; // ensureConnected settles once it connects
        return;
    }
    for (const Request& r : open) {
        // A void that broke the link drops the driver: the rest wait for the next connection.
        if (!m_driver)
            return;
        QString error;
        int code = 0;
        const auto now = snapshot(&error, &code);
        if (!now) {
            dropDriver();
            return;
        }
        State state = r.state;
        Outcome o = settle(r, state, *now);
        conclude(r.task, state, o);
    }
}

Outcome PrinterWorker::settle(const Request& r, State& state, const sdk::PrinterStatus& now)
{
    const QString cannot = QStringLiteral("yazarkasanın sayaçları sonucu söylemiyor");
    const std::optional<sdk::PrinterStatus> before
        = r.before ? std::optional(statusOf(*r.before)) : std::nullopt;
    const auto op = settledAs(r.operation);
    const ledger::Verdict verdict = ledger::settle(op, state, before, now);
    if (verdict == ledger::Verdict::NoCounters)
        return unknown(cannot, false);
    // The drawer, the logo and the document test leave no counter behind to read.
    if (verdict == ledger::Verdict::NoTrace)
        return unknown(QStringLiteral("%1 yazarkasanın sayaçlarında iz bırakmaz; yazarkasaya "
                                      "bakıp POST /receipts/{anahtar}/resolve ile bildirin")
                           .arg(r.operation),
            false);
    const sdk::PrinterStatus b = *before;
    const int ours = sdk::nextDocument(b);
    auto settled = [](QJsonObject body) {
        body.insert(QStringLiteral("settled"), true);
        return body;
    };
    const auto voided = [ours] {
        return failed(Error::Voided,
            QStringLiteral("fiş yarım kalmıştı ve iptal edildi (belge %1); yazdırılmadı")
                .arg(ours));
    };
    switch (verdict) {
    case ledger::Verdict::Printed:
        if (*op == sdk::SettledOperation::Receipt)
            return ok(
                settled(receiptBody(ours, now.zNumber, QJsonDocument::fromJson(r.body).object())));
        // The same shape as the printer's own answer; its text alone is not known.
        if (*op == sdk::SettledOperation::ZReport)
            return ok(settled(
                { { QStringLiteral("z"), b.zNumber }, { QStringLiteral("answer"), QJsonValue() },
                    { QStringLiteral("printedAt"), timestamp() } }));
        if (*op == sdk::SettledOperation::XReport)
            return ok(settled(
                { { QStringLiteral("document"), ours }, { QStringLiteral("answer"), QJsonValue() },
                    { QStringLiteral("printedAt"), timestamp() } }));
        return ok(settled(
            { { QStringLiteral("voided"), b.open ? QJsonValue(b.openDocument) : QJsonValue() } }));
    case ledger::Verdict::VoidIt: {
        // Our receipt was begun and never finished: void it, so nothing of it counts. Recorded
        // first, so a kill meanwhile is settled as a void.
        const auto m = ledger::transition(r.task, state, ledger::eventOf(verdict));
        if (!m)
            return unknown(cannot, false);
        m_store->setState(r.task, m->to);
        state = m->to;
        try {
            m_driver->printer()->VoidReceipt();
        } catch (const sdk::SdkError& e) {
            dropDriver();
            // The void's answer is lost too: the record is the operator's to resolve.
            return unknown(e.message(), false);
        }
        return voided();
    }
    case ledger::Verdict::Voided:
        return voided();
    case ledger::Verdict::NotPrinted:
        if (*op == sdk::SettledOperation::Receipt)
            return failed(
                Error::NotPrinted, QStringLiteral("fiş yazarkasaya ulaşmadı; yazdırılmadı"));
        if (*op == sdk::SettledOperation::ZReport)
            return failed(Error::NotPrinted, QStringLiteral("Z raporu alınmadı"));
        if (*op == sdk::SettledOperation::XReport)
            return failed(Error::NotPrinted, QStringLiteral("X raporu alınmadı"));
        return failed(Error::NotPrinted, QStringLiteral("belge iptal edilmedi"));
    case ledger::Verdict::Unknown:
    case ledger::Verdict::NoCounters:
    case ledger::Verdict::NoTrace:
        break;
    }
    return unknown(cannot, false);
}

Outcome PrinterWorker::receipt(const QString& task, const QJsonObject& body)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    Driver& d = *m_driver;
    sdk::sale::Sale sale;
    for (const QJsonValue& v : body.value(QStringLiteral("lines")).toArray()) {
        const QJsonObject l = v.toObject();
        sale.lines.append({ l.value(QStringLiteral("name")).toString(),
            scaled(l.value(QStringLiteral("quantity")), sdk::sale::kQuantityPlaces),
            scaled(l.value(QStringLiteral("price")), sdk::sale::kPricePlaces),
            l.value(QStringLiteral("vat")).toInt() });
    }
    sale.cash = scaled(body.value(QStringLiteral("cash")), sdk::sale::kMoneyPlaces);
    sale.card = scaled(body.value(QStringLiteral("card")), sdk::sale::kMoneyPlaces);

    device::ReceiptOptions options;
    // The status begin() recorded: the receipt is judged against the counters in the store.
    options.before = m_before;
    // Recorded before the void goes out, so a kill meanwhile is settled as a void.
    options.beforeVoid = [this, &task](int) {
        if (const auto m = ledger::transition(task, m_state, Event::VoidStart)) {
            m_store->setState(task, m->to);
            // The void goes out whatever the store said: the record counts it as ours.
            m_state = m->to;
        }
    };
    d.forgetVatTable();
    const device::ReceiptResult r = d.printReceipt(sale, options);
    switch (r.outcome) {
    case device::ReceiptOutcome::Printed: {
        QJsonObject out = receiptBody(r.document, r.zNumber, body);
        out.insert(QStringLiteral("total"), sdk::formatMoney(r.total));
        out.insert(QStringLiteral("paid"), sdk::formatMoney(r.paid));
        if (r.settled)
            out.insert(QStringLiteral("settled"), true);
        return ok(out);
    }
    case device::ReceiptOutcome::Refused:
        if (r.faultLine >= 0)
            return failed(Error::Refused,
                QStringLiteral("lines[%1].%2: %3")
                    .arg(r.faultLine)
                    .arg(fieldName(r.faultField), r.message));
        return refused(r.message);
    case device::ReceiptOutcome::NotPrinted:
        if (r.voidedDocument > 0)
            return failed(Error::Voided, r.message);
        if (r.settled)
            return failed(Error::NotPrinted, r.message);
        return failureBeforePrint(r.message, r.errorCode ? r.errorCode : sdk::ErrIo);
    case device::ReceiptOutcome::Mismatch:
        return unknown(r.message, false);
    case device::ReceiptOutcome::Unknown:
        if (!r.settleLater)
            return unknown(r.message, false);
        dropDriver();
        // Settled later; a void already sent still counts as ours (the ledger keeps "voiding").
        return unknown(r.message, true);
    }
    return unknown(r.message, false);
}

Outcome PrinterWorker::xReport(const QString& task, const QJsonObject&)
{
    return report(task, false);
}

Outcome PrinterWorker::zReport(const QString& task, const QJsonObject&)
{
    return report(task, true);
}

Outcome PrinterWorker::report(const QString& task, bool z)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    const bool done = z ? m_driver->ZReport() : m_driver->XReport();
    const QString text = m_driver->ErrorString();
    if (!done) {
        const int code = m_driver->LastErrorCode();
        if (classify(code) == Failure::Refused)
            return refused(text);
        dropDriver();
        return unknown(text, true);
    }
    const auto n = parseNumberAnswer(text);
    return ok({ { QLatin1String(z ? "z" : "document"), n ? QJsonValue(*n) : QJsonValue() },
        { QStringLiteral("answer"), text }, { QStringLiteral("printedAt"), timestamp() } });
}

Outcome PrinterWorker::documentTest(const QString& task, const QJsonObject&)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    Driver& d = *m_driver;
    // All three run whatever each returns, as the window's "Belge Test" runs them.
    QJsonArray steps;
    bool linkLost = false;
    const auto step = [&](const char* name, bool ok) {
        const QString text = d.ErrorString();
        linkLost = linkLost || (!ok && classify(d.LastErrorCode()) != Failure::Refused);
        steps.append(QJsonObject { { QStringLiteral("step"), QLatin1String(name) },
            { QStringLiteral("ok"), ok }, { QStringLiteral("answer"), reasonOf(text) } });
        return ok;
    };
    const bool started = step("StartDocument", d.StartDocument());
    const bool voided = step("CancelDocument", d.CancelDocument());
    const bool closed = step("CloseDocument", d.CloseDocument());
    if (linkLost) {
        dropDriver();
        return unknown(QStringLiteral("belge testi yarıda kaldı"), false);
    }
    QJsonObject body { { QStringLiteral("steps"), steps } };
    if (!started || (!voided && !closed)) {
        body.insert(QStringLiteral("error"), QLatin1String(errorRow(Error::Refused).code));
        body.insert(QStringLiteral("message"),
            started ? QStringLiteral("belge ne iptal edildi ne kapatıldı")
                    : QStringLiteral("belge başlatılamadı"));
        return Outcome { Event::NotPrinted, errorRow(Error::Refused).status, body };
    }
    return ok(body);
}

Outcome PrinterWorker::drawer(const QString& task, const QJsonObject&)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    m_driver->paraCekmecesiAc();
    const QString text = m_driver->ErrorString();
    if (text.startsWith(u'0'))
        return ok({ { QStringLiteral("opened"), true } });
    if (classify(m_driver->LastErrorCode()) == Failure::Refused)
        return refused(text);
    dropDriver();
    return unknown(text, false);
}

Outcome PrinterWorker::reset(const QString& task, const QJsonObject&)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    if (!m_before || !m_before->open)
        return ok({ { QStringLiteral("voided"), QJsonValue() } });
    if (!m_driver->CancelDocument()) {
        const QString text = m_driver->ErrorString();
        if (classify(m_driver->LastErrorCode()) == Failure::Refused)
            return refused(text);
        dropDriver();
        return unknown(text, true);
    }
    return ok({ { QStringLiteral("voided"), m_before->openDocument } });
}

Outcome PrinterWorker::logoWrite(const QString& task, const QJsonObject& body)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    QStringList sl;
    for (const QJsonValue& v : body.value(QStringLiteral("lines")).toArray())
        sl.append(v.toString());
    // WriteLogoLines adds its answers to the same list, so the count is taken before the call:
    // with 6 lines in and 8 entries after, entries 6 and 7 are answers.
    const qsizetype n = sl.size();
    try {
        m_driver->WriteLogoLines(sl);
    } catch (const sdk::SdkError& e) {
        if (e.code() == sdk::ErrPrinterRefused)
            return refused(e.message());
        dropDriver();
        return unknown(e.message(), false);
    }
    QJsonArray answers;
    for (qsizetype i = n; i < sl.size(); ++i)
        answers.append(sl[i]);
    return ok({ { QStringLiteral("answers"), answers } });
}

Outcome PrinterWorker::status(const QString&, const QJsonObject&)
{
    QJsonObject body { { QStringLiteral("id"), m_config.id },
        { QStringLiteral("link"), m_config.link() },
        { QStringLiteral("serialNumber"), m_config.serialNo } };
    Outcome failure;
    QString error;
    int code = 0;
    std::optional<sdk::PrinterStatus> s;
    if (ensureConnected(&failure)) {
        if (!m_driver->hasStatusQuery()) {
            // Connected, but the maker's SDK has no status query to tell the counters.
            body.insert(QStringLiteral("reachable"), true);
            body.insert(QStringLiteral("message"),
                QStringLiteral("yazarkasanın SDK'sında durum sorgusu yok; sayaçlar okunamıyor"));
            return ok(body);
        }
        s = snapshot(&error, &code);
        if (!s)
            dropDriver();
    } else {
        error = failure.body.value(QStringLiteral("message")).toString();
    }
    body.insert(QStringLiteral("reachable"), s.has_value());
    if (s) {
        body.insert(QStringLiteral("documentOpen"), s->open);
        body.insert(
            QStringLiteral("openDocument"), s->open ? QJsonValue(s->openDocument) : QJsonValue());
        body.insert(QStringLiteral("lastDocument"), s->lastDocument);
        body.insert(QStringLiteral("z"), s->zNumber);
    } else {
        body.insert(QStringLiteral("message"), reasonOf(error));
    }
    return ok(body);
}

Outcome PrinterWorker::departments(const QString&, const QJsonObject&)
{
    Outcome failure;
    if (!ensureConnected(&failure))
        return failure;
    Driver& d = *m_driver;
    QString s;
    try {
        d.LoadKDVList();
        if (!d.KDVDepartmanlari(s))
            return failure;
    } catch (const sdk::SdkError& e) {
        return failureBeforePrint(e.message(), e.code());
    }
    QJsonArray out;
    QStringList responses = s.split(QStringLiteral("\r\n"));
    if (!responses.isEmpty() && responses.first().isEmpty())
        responses.removeFirst();
    int no = 0;
    for (const QString& r : responses) {
        ++no;
        QJsonObject o { { QStringLiteral("number"), no } };
        const QStringList f = r.split(u'|');
        const bool defined = r.size() >= 3 && r[0] == u'0' && r[2] == u'1';
        o.insert(QStringLiteral("defined"), defined);
        if (defined && f.size() >= 5) {
            o.insert(QStringLiteral("name"), f.value(2));
            const int vatNo = f.value(3).trimmed().toInt();
            o.insert(QStringLiteral("vatNumber"), vatNo);
            if (const PKDV rec = d.kdvList().findItemByID(vatNo))
                o.insert(QStringLiteral("vat"), rec->KDV);
            o.insert(QStringLiteral("price"), f.value(4).trimmed());
        } else if (!r.startsWith(u'0')) {
            o.insert(QStringLiteral("answer"), r);
        }
        out.append(o);
    }
    return ok({ { QStringLiteral("departments"), out } });
}

Outcome PrinterWorker::logoRead(const QString&, const QJsonObject&)
{
    Outcome failure;
    if (!ensureConnected(&failure))
        return failure;
    QStringList sl;
    try {
        m_driver->ReadLogoLines(sl);
    } catch (const sdk::SdkError& e) {
        return failureBeforePrint(e.message(), e.code());
    }
    return ok({ { QStringLiteral("lines"), QJsonArray::fromStringList(sl) } });
}

} // namespace service
