/*
 * Runs the jobs of one printer one after another on a thread of its own, so the driver and its
 * link serve one job at a time. submit queues a job, run picks its method, and the outcome of a
 * job with a task is stored before the caller gets it. Printing methods go through begin, which
 * connects, notes the printer's counters and marks the row before the command is sent. When a link
 * breaks midway, settle compares those counters with the present ones to tell whether the job
 * printed. Methods that only read skip begin and have no row.
 */
#include "worker.h"

#include "answers.h"

#include "sdk/compactprinter.h"
#include "sdk/sdkerror.h"

#include <QDateTime>
#include <QJsonArray>

namespace service {

// The printer object the driver drives, keeping the receipt's answer: the driver's receipt
// operation returns only whether it printed, and the caller wants the document number.
class RecordingPrinter : public sdk::CompactPrinter {
public:
    QString PrintJSONDocumentDeptOnly(const QString& aJsonStr) override
    {
        // The base call may throw; clearing first leaves an empty text then, not the previous
        // receipt's answer.
        lastDocumentAnswer.clear();
        lastDocumentAnswer = sdk::CompactPrinter::PrintJSONDocumentDeptOnly(aJsonStr);
        return lastDocumentAnswer;
    }
    QString lastDocumentAnswer;
};

// The driver as the window uses it, with its VAT table and printer in view.
class Driver : public THuginFP300 {
public:
    Driver()
        : THuginFP300(std::make_unique<RecordingPrinter>())
    {
        // The cast holds because the constructor just handed this very type over. The base owns
        // the printer and m_recorder only points at it.
        m_recorder = static_cast<RecordingPrinter*>(FCompactPrinter.get());
    }
    const TKDVList& kdvList() const { return *FKDVList; }
    // Null once DisConnect has released it.
    RecordingPrinter* printer() { return FCompactPrinter ? m_recorder : nullptr; }

private:
    RecordingPrinter* m_recorder = nullptr;
};

QJsonObject errorBody(const QString& code, const QString& message)
{
    return QJsonObject { { QStringLiteral("error"), code },
        { QStringLiteral("message"), message } };
}

namespace {

    Outcome failed(int http, const QString& code, const QString& message)
    {
        return Outcome { State::Failed, http, errorBody(code, message), false };
    }

    Outcome refused(const QString& message)
    {
        return failed(422, QStringLiteral("refused"), reasonOf(message));
    }

    // For jobs that may or may not have printed. settlePending flags the row to be looked at again
    // over a new connection, which helps only where settle can read the operation's trace in the
    // counters.
    Outcome unknown(const QString& message, bool settlePending)
    {
        return Outcome { State::Unknown, 502,
            errorBody(QStringLiteral("outcome_unknown"),
                QStringLiteral("fiş yazdırılmış olabilir, yazarkasayı kontrol edin (%1)")
                    .arg(reasonOf(message))),
            settlePending };
    }

    Outcome ok(QJsonObject body)
    {
        return Outcome { State::Done, 200, std::move(body), false };
    }

    QString timestamp()
    {
        return QDateTime::currentDateTime().toString(Qt::ISODate);
    }

    // Exact decimal text ("7.5000") to the double the driver takes; the text has been checked.
    double decimal(const QJsonValue& v)
    {
        return v.toString().toDouble();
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

// The arguments are copied into the queued call, so the caller need not keep them. done runs on
// the worker thread, and a job reached after stopping returns without calling it. An empty task
// marks a query, which has no row.
void PrinterWorker::submit(
    const QString& task, const QString& operation, const QJsonObject& body, Done done)
{
    QMetaObject::invokeMethod(
        this,
        [this, task, operation, body, done = std::move(done)] {
            if (m_stopping)
                return;
            Outcome o;
            try {
                o = run(task, operation, body);
            } catch (const std::exception& e) {
                // An error from outside the printer access layer (the dataset, the driver's
                // own checks) may have come after the printer was touched.
                dropDriver();
                // A query prints nothing and so can plainly fail, while a printing job must stay
                // unknown: failed would let its key print a second time.
                o = task.isEmpty()
                    ? failed(500, QStringLiteral("internal"), QString::fromUtf8(e.what()))
                    : unknown(QString::fromUtf8(e.what()), false);
            }
            // The store is written before done is called, so a kill between the two leaves the
            // outcome on record.
            if (!task.isEmpty())
                m_store->finish(task, o.state, o.httpStatus, o.body, o.settlePending);
            done(o);
        },
        Qt::QueuedConnection);
}

Outcome PrinterWorker::run(const QString& task, const QString& operation, const QJsonObject& body)
{
    if (operation.startsWith(kResumePrefix))
        return resume(task, operation.mid(kResumePrefix.size()), body);
    if (operation == kOpReceipt)
        return receipt(task, body);
    if (operation == kOpXReport)
        return report(task, false);
    if (operation == kOpZReport)
        return report(task, true);
    if (operation == kOpDocumentTest)
        return documentTest(task);
    if (operation == kOpDrawer)
        return drawer(task);
    if (operation == kOpReset)
        return reset(task);
    if (operation == kOpLogoWrite)
        return logoWrite(task, body);
    if (operation == kOpStatus)
        return status();
    if (operation == kOpDepartments)
        return departments();
    if (operation == kOpLogoRead)
        return logoRead();
    return failed(
        500, QStringLiteral("internal"), QStringLiteral("bilinmeyen işlem: ") + operation);
}

// Gives a task's settled outcome if there is one, or runs it again. Take a row left unknown with
// settlement pending: if connecting finds the counters unmoved, it becomes failed with 503 and no
// flag, so it is queued and run anew. Had the counters shown it printed, the stored done would be
// returned and nothing sent.
Outcome PrinterWorker::resume(
    const QString& task, const QString& operation, const QJsonObject& body)
{
    // Connecting settles whatever an earlier run or a broken link left open.
    Outcome failure;
    ensureConnected(&failure);
    const auto row = m_store->byTask(task);
    if (!row)
        return failed(500, QStringLiteral("internal"), QStringLiteral("kayıt kayboldu: ") + task);
    if (row->state == State::Failed && !row->settlePending) {
        // Settled as never printed: the caller's repeat is the request's next attempt.
        m_store->requeue(task);
        return run(task, operation, body);
    }
    return Outcome { row->state, row->httpStatus, row->result, row->settlePending };
}

void PrinterWorker::dropDriver()
{
    m_driver.reset();
}

// Only for use while nothing that prints has been sent, since each answer is a failed one, which
// lets the key try again: 422 for a refusal, 504 for silence, 503 for the rest. The link is
// dropped in every case, a refusal included.
Outcome PrinterWorker::failureBeforePrint(const QString& message, int code)
{
    dropDriver();
    switch (classify(code)) {
    case Failure::Refused:
        return refused(message);
    case Failure::Silent:
        return failed(504, QStringLiteral("silent"),
            QStringLiteral("yazarkasa yanıt vermiyor: ") + reasonOf(message));
    default:
        return failed(503, QStringLiteral("unreachable"),
            QStringLiteral("yazarkasaya ulaşılamıyor: ") + reasonOf(message));
    }
}

// Reuses a live link; otherwise sets up a new driver and settles old rows over it. True means
// m_driver is set, false means *failure is filled in.
bool PrinterWorker::ensureConnected(Outcome* failure)
{
    if (m_driver && m_driver->Connected() && m_driver->printer())
        return true;
    dropDriver();
    auto d = std::make_unique<Driver>();
    d->setConnectionType(m_config.type);
    d->setDeviceID(m_config.serialNo);
    d->setMotherBoardID(GetMotherBoardSerial());
    d->setDeviceIPAddress(m_config.host);
    d->setDeviceIPPort(m_config.port);
    d->setDeviceSerialPort(m_config.serialPort);
    d->setDeviceBaudRate(m_config.baudRate);
    if (!d->Connect()) {
        const QString why = d->ErrorString();
        if (why.isEmpty())
            *failure = failed(503, QStringLiteral("unreachable"),
                QStringLiteral("yazarkasa bu terminali kabul etmedi; seri numarasını (%1) "
                               "denetleyin")
                    .arg(m_config.serialNo));
        else
            *failure = failureBeforePrint(why, sdkCodeOf(why) ? sdkCodeOf(why) : sdk::ErrIo);
        return false;
    }
    // Set before settlePending is called: without m_driver that method would call back here and
    // connect again, endlessly.
    m_driver = std::move(d);
    // Whatever a broken link left unsettled is settled before anything new is printed, while
    // the printer's counters still tell about it alone.
    settlePending();
    // Settling talks to the printer and may itself lose the link, so the driver is checked again.
    if (!m_driver)
        *failure = failed(
            503, QStringLiteral("unreachable"), QStringLiteral("yazarkasayla bağlantı kesildi"));
    return m_driver != nullptr;
}

// Needs m_driver set. An answer that cannot be read counts as a protocol error, so callers meet
// one form of failure: nullopt with a text and a code.
std::optional<Snapshot> PrinterWorker::snapshot(QString* error, int* code)
{
    try {
        const QString text = m_driver->printer()->GetPrinterStatus();
        if (const auto s = parseStatusAnswer(text))
            return Snapshot { s->lastDocument, s->open, s->openDocument, s->zNumber };
        *error = QStringLiteral("yazarkasanın durum yanıtı okunamadı: ") + text;
        *code = sdk::ErrProtocol;
    } catch (const sdk::SdkError& e) {
        *error = e.message();
        *code = e.code();
    }
    return std::nullopt;
}

// The order makes a later settlement possible: connect, which settles older rows; read the
// counters; store them with the state printing; only then may the caller send its command. A
// snapshot taken before the older rows were settled could miss a document voided there.
bool PrinterWorker::begin(const QString& task, Outcome* failure)
{
    if (!ensureConnected(failure))
        return false;
    QString error;
    int code = 0;
    const auto before = snapshot(&error, &code);
    if (!before) {
        *failure = failureBeforePrint(error, code);
        return false;
    }
    // If the row cannot be marked nothing is sent, as a kill afterwards would leave no sign that
    // the printer was touched.
    if (!m_store->markPrinting(task, before)) {
        *failure = failed(500, QStringLiteral("internal"),
            QStringLiteral("istek kaydedilemedi; yazarkasaya gönderilmedi"));
        return false;
    }
    return true;
}

// ensureConnected and this method call each other: without a driver this one only connects, and
// ensureConnected then calls it again, with the driver set, to do the work.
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
        QString error;
        int code = 0;
        // Read afresh for each row, because settling the one before may have voided a document and
        // moved the counters.
        const auto now = snapshot(&error, &code);
        if (!now) {
            // This row and those after it keep their flag and wait for the next connection.
            dropDriver();
            return;
        }
        const Outcome o = settle(r, *now);
        m_store->finish(r.task, o.state, o.httpStatus, o.body, false);
    }
}

// Decides from two snapshots what became of a request. For a receipt that began with last document
// 41, ours is 42. Now open at 42: begun but unfinished, so it is voided. Closed with last 42:
// printed, or voided if the row's state is voiding. Closed with last still 41: it never arrived.
// Anything else, such as last 43, is unknown.
Outcome PrinterWorker::settle(const Request& r, const Snapshot& now)
{
    const QString cannot = QStringLiteral("yazarkasanın sayaçları sonucu söylemiyor");
    if (!r.before)
        return unknown(cannot, false);
    const Snapshot& b = *r.before;
    const int ours = b.lastDocument + 1;
    // Marks an answer worked out from the counters; a receipt settled this way has no total or
    // paid amount.
    auto settled = [](QJsonObject body) {
        body.insert(QStringLiteral("settled"), true);
        return body;
    };
    if (r.operation == kOpReceipt) {
        if (now.open && now.openDocument == ours) {
            // Our receipt was begun and never finished: void it, so nothing of it counts.
            m_store->setState(r.task, State::Voiding);
            try {
                m_driver->printer()->VoidReceipt();
            } catch (const sdk::SdkError& e) {
                dropDriver();
                return unknown(e.message(), true);
            }
            return failed(503, QStringLiteral("voided"),
                QStringLiteral("fiş yarım kalmıştı ve iptal edildi (belge %1); yazdırılmadı")
                    .arg(ours));
        }
        if (!now.open && now.lastDocument == ours) {
            // A voided receipt uses up its number too, so the counters look the same as for a
            // printed one; only the state written before the void tells them apart.
            if (r.state == State::Voiding)
                return failed(503, QStringLiteral("voided"),
                    QStringLiteral("fiş yarım kalmıştı ve iptal edildi (belge %1); yazdırılmadı")
                        .arg(ours));
            return ok(settled(
                { { QStringLiteral("document"), ours }, { QStringLiteral("z"), now.zNumber },
                    { QStringLiteral("printedAt"), timestamp() } }));
        }
        if (!now.open && now.lastDocument == b.lastDocument)
            return failed(503, QStringLiteral("not_printed"),
                QStringLiteral("fiş yazarkasaya ulaşmadı; yazdırılmadı"));
        return unknown(cannot, false);
    }
    // A Z report moves the Z number on by one and is reported under the number from before: with
    // 12 noted and 13 now, report 12 was taken. If only the document number moved, the outcome is
    // unknown.
    if (r.operation == kOpZReport) {
        if (now.zNumber == b.zNumber + 1)
            return ok(settled({ { QStringLiteral("z"), b.zNumber } }));
        if (now.zNumber == b.zNumber && now.lastDocument == b.lastDocument)
            return failed(503, QStringLiteral("not_printed"), QStringLiteral("Z raporu alınmadı"));
        return unknown(cannot, false);
    }
    // An X report takes a document number as a receipt does, so an unmoved number means it was not
    // taken, whether or not a document is open.
    if (r.operation == kOpXReport) {
        if (!now.open && now.lastDocument == ours)
            return ok(settled({ { QStringLiteral("document"), ours } }));
        if (now.lastDocument == b.lastDocument)
            return failed(503, QStringLiteral("not_printed"), QStringLiteral("X raporu alınmadı"));
        return unknown(cannot, false);
    }
    // The document here is the one that was open before, not a new one. With 42 open at the time,
    // closed with last 42 means voided, and 42 still open means not voided.
    if (r.operation == kOpReset && b.open) {
        if (!now.open && now.lastDocument == b.openDocument)
            return ok(settled({ { QStringLiteral("voided"), b.openDocument } }));
        if (now.open && now.openDocument == b.openDocument)
            return failed(
                503, QStringLiteral("not_printed"), QStringLiteral("belge iptal edilmedi"));
    }
    // Reached by operations for which there is no rule above, such as the drawer or the logo, and
    // by a reset that matches neither case.
    return unknown(cannot, false);
}

Outcome PrinterWorker::receipt(const QString& task, const QJsonObject& body)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    Driver& d = *m_driver;
    // As the window: the VAT table first, and a line whose rate the printer lacks is refused
    // here, since the driver would drop it without a word.
    d.LoadKDVList();
    const QJsonArray lines = body.value(QStringLiteral("lines")).toArray();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int vat = lines[i].toObject().value(QStringLiteral("vat")).toInt();
        // No line has been sent yet, so this can be a plain refusal. A first line with rate 8
        // missing from the table is reported as lines[0].vat with %8.
        if (!d.kdvList().findItemByKDV(vat))
            return failed(422, QStringLiteral("refused"),
                QStringLiteral("lines[%1].vat: %%2 yazarkasanın KDV tablosunda yok")
                    .arg(i)
                    .arg(vat));
    }
    TMemDataSet q;
    q.AddField(QStringLiteral("CINSI"), ftString);
    q.AddField(QStringLiteral("MIKTARI"), ftFloat);
    q.AddField(QStringLiteral("KDVDAHILFIYATI"), ftFloat);
    q.AddField(QStringLiteral("KDV"), ftInteger);
    for (const QJsonValue& v : lines) {
        const QJsonObject l = v.toObject();
        q.Append({ l.value(QStringLiteral("name")).toString(),
            decimal(l.value(QStringLiteral("quantity"))), decimal(l.value(QStringLiteral("price"))),
            l.value(QStringLiteral("vat")).toInt() });
    }
    q.Open();
    const double cash = decimal(body.value(QStringLiteral("cash")));
    const double card = decimal(body.value(QStringLiteral("card")));
    bool printed = false;
    try {
        printed = d.FisKes(&q, cash, card);
    } catch (const sdk::SdkError& e) {
        if (e.code() == sdk::ErrPrinterRefused) {
            // The header may have opened a document: void it, so the printer is not left
            // blocked, and record that before, so a kill meanwhile is settled right.
            m_store->setState(task, State::Voiding);
            QString status;
            int code = 0;
            // Three cases follow: open, so it is voided; closed, so nothing is left to void; not
            // readable, so the outcome is unknown and the row is flagged for settling.
            const auto now = snapshot(&status, &code);
            if (now && now->open) {
                try {
                    d.printer()->VoidReceipt();
                } catch (const sdk::SdkError& v) {
                    dropDriver();
                    return unknown(v.message(), true);
                }
            } else if (!now) {
                dropDriver();
                return unknown(status, true);
            }
            return refused(e.message());
        }
        // The link broke under the receipt: ask the printer at once, over a new link.
        dropDriver();
        // ensureConnected settles only flagged rows and this one is still just printing, so it is
        // settled here, against the snapshot that begin stored.
        if (ensureConnected(&failure)) {
            if (const auto row = m_store->byTask(task)) {
                QString status;
                int code = 0;
                if (const auto now = snapshot(&status, &code)) {
                    Outcome o = settle(*row, *now);
                    if (o.state != State::Unknown)
                        return o;
                    return unknown(e.message(), false);
                }
            }
        }
        // No new link or no readable counters: flagged, so that the next connection settles it.
        return unknown(e.message(), true);
    }
    if (!printed)
        return failed(422, QStringLiteral("refused"), QStringLiteral("fiş yazdırılamadı"));
    const auto answer = parseDocumentAnswer(d.printer()->lastDocumentAnswer);
    const auto row = m_store->byTask(task);
    // FisKes said it printed, so an unreadable answer must not become failed, which would allow a
    // second receipt.
    if (!answer)
        return unknown(
            QStringLiteral("yanıt okunamadı: ") + d.printer()->lastDocumentAnswer, false);
    QJsonObject out { { QStringLiteral("document"), answer->document },
        { QStringLiteral("total"), answer->total }, { QStringLiteral("paid"), answer->paid },
        { QStringLiteral("cash"), body.value(QStringLiteral("cash")) },
        { QStringLiteral("card"), body.value(QStringLiteral("card")) },
        { QStringLiteral("printedAt"), timestamp() } };
    if (row && row->before)
        out.insert(QStringLiteral("z"), row->before->zNumber);
    return ok(out);
}

Outcome PrinterWorker::report(const QString& task, bool z)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    const bool done = z ? m_driver->ZReport() : m_driver->XReport();
    // The driver leaves the printer's answer here on success too; it is copied now because
    // dropDriver below destroys its source.
    const QString text = m_driver->ErrorString();
    if (!done) {
        const int code = sdkCodeOf(text);
        if (classify(code) == Failure::Refused)
            return refused(text);
        dropDriver();
        return unknown(text, true);
    }
    // The report is out even if no number can be read from the answer: the number is then null and
    // the raw text is still returned.
    const auto n = parseNumberAnswer(text);
    return ok({ { QLatin1String(z ? "z" : "document"), n ? QJsonValue(*n) : QJsonValue() },
        { QStringLiteral("answer"), text }, { QStringLiteral("printedAt"), timestamp() } });
}

Outcome PrinterWorker::documentTest(const QString& task)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    Driver& d = *m_driver;
    // All three run whatever each returns, as the window's "Belge Test" runs them.
    QJsonArray steps;
    bool linkLost = false;
    // The driver call is an argument, so it has run before the body reads ErrorString and before
    // the next step can replace that text. A failure that is not a refusal counts as a lost link.
    const auto step = [&](const char* name, bool ok) {
        const QString text = d.ErrorString();
        linkLost = linkLost || (!ok && classify(sdkCodeOf(text)) != Failure::Refused);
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
    // Voiding and closing are two ways to end the same document, so one is enough: started, voided
    // and a refused close is a success, while started with both refused gives 422.
    if (!started || (!voided && !closed)) {
        body.insert(QStringLiteral("error"), QStringLiteral("refused"));
        body.insert(QStringLiteral("message"),
            started ? QStringLiteral("belge ne iptal edildi ne kapatıldı")
                    : QStringLiteral("belge başlatılamadı"));
        return Outcome { State::Failed, 422, body, false };
    }
    return ok(body);
}

Outcome PrinterWorker::drawer(const QString& task)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    m_driver->paraCekmecesiAc();
    const QString text = m_driver->ErrorString();
    if (text.startsWith(u'0'))
        return ok({ { QStringLiteral("opened"), true } });
    if (classify(sdkCodeOf(text)) == Failure::Refused)
        return refused(text);
    dropDriver();
    // The counters do not record the drawer, so there is nothing to settle later.
    return unknown(text, false);
}

// Voids the document that was open when begin looked, using the snapshot read back from the row.
// With none open no command is sent, and the answer is a success with voided null.
Outcome PrinterWorker::reset(const QString& task)
{
    Outcome failure;
    if (!begin(task, &failure))
        return failure;
    const auto row = m_store->byTask(task);
    if (!row || !row->before || !row->before->open)
        return ok({ { QStringLiteral("voided"), QJsonValue() } });
    if (!m_driver->CancelDocument()) {
        const QString text = m_driver->ErrorString();
        if (classify(sdkCodeOf(text)) == Failure::Refused)
            return refused(text);
        dropDriver();
        return unknown(text, true);
    }
    return ok({ { QStringLiteral("voided"), row->before->openDocument } });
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

// Answers 200 even when the printer cannot be reached; reachable tells the two apart and message
// gives the reason. Making a new connection for it also settles pending rows.
Outcome PrinterWorker::status()
{
    QJsonObject body { { QStringLiteral("id"), m_config.id },
        { QStringLiteral("link"), m_config.link() },
        { QStringLiteral("serialNumber"), m_config.serialNo } };
    Outcome failure;
    QString error;
    int code = 0;
    std::optional<Snapshot> s;
    if (ensureConnected(&failure)) {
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

Outcome PrinterWorker::departments()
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
    // Departments are numbered by position, so an empty first part would shift every number by
    // one.
    if (!responses.isEmpty() && responses.first().isEmpty())
        responses.removeFirst();
    int no = 0;
    for (const QString& r : responses) {
        ++no;
        QJsonObject o { { QStringLiteral("number"), no } };
        const QStringList f = r.split(u'|');
        // With an answer such as 0|1|FOOD|2|10.00, the leading 0 is success, the 1 says the
        // department is defined, and the name, VAT number and price follow.
        const bool defined = r.size() >= 3 && r[0] == u'0' && r[2] == u'1';
        o.insert(QStringLiteral("defined"), defined);
        if (defined && f.size() >= 5) {
            o.insert(QStringLiteral("name"), f.value(2));
            const int vatNo = f.value(3).trimmed().toInt();
            o.insert(QStringLiteral("vatNumber"), vatNo);
            // The answer holds an ID in the VAT table, not the rate; vat is left out when the
            // table has no such entry.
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

// Prints nothing, so it needs a connection but neither begin nor a row, and an error can be
// reported as a plain failure.
Outcome PrinterWorker::logoRead()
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
