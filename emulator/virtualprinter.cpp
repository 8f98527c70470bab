/*
 * Runs a Server on a thread of its own and lets another thread start it, query it and inject
 * faults. The constructor fills in missing file paths, then creates the server, moves it to the
 * thread and starts it there. Starting, copying the state and deleting wait on that thread's event
 * loop, so calling them from the printer's own thread would deadlock. A local fault set mirrors
 * the lasting faults, while one-shot counts are left to the server.
 */
#include "virtualprinter.h"

#include "server.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <stdexcept>

namespace emulator {

VirtualPrinterThread::VirtualPrinterThread(ServerOptions options)
    : m_options(std::move(options))
{
    if (m_options.statePath.isEmpty()) {
        m_tempDir = std::make_unique<QTemporaryDir>();
        if (!m_tempDir->isValid())
            throw std::runtime_error("virtual printer: no temporary folder");
        m_options.statePath = m_tempDir->filePath(QStringLiteral("state.json"));
    }
    // Only the last suffix is dropped: /tmp/a/shop.v2.json gives /tmp/a/shop.v2-journal.txt.
    if (m_options.journalPath.isEmpty()) {
        const QFileInfo state(m_options.statePath);
        m_options.journalPath = state.absolutePath() + QChar('/') + state.completeBaseName()
            + QStringLiteral("-journal.txt");
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("virtual-printer"));
    m_thread->start();
    m_server = new Server(m_options);
    // Moved before start(), so that objects start() creates belong to the printer's thread.
    m_server->moveToThread(m_thread.get());
    bool ok = false;
    QString error;
    QMetaObject::invokeMethod(
        m_server,
        [&] {
            ok = m_server->start(&error);
            m_port = m_server->port();
            m_ptyPath = m_server->ptyPath();
        },
        Qt::BlockingQueuedConnection);
    // A constructor that throws gets no destructor call, so the teardown is repeated here. The
    // server goes first, because its deletion needs the event loop that quit() ends.
    if (!ok) {
        QMetaObject::invokeMethod(
            m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        throw std::runtime_error("virtual printer: " + error.toStdString());
    }
    // The server already received the starting faults with its options; emptying the local set
    // keeps a later applyFaults() from sending them again.
    m_options.faults = Faults {};
}

VirtualPrinterThread::~VirtualPrinterThread()
{
    QMetaObject::invokeMethod(
        m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

// Reads the file on the calling thread; a journal that cannot be opened gives an empty string.
QString VirtualPrinterThread::journalText() const
{
    QFile f(m_options.journalPath);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

DeviceState VirtualPrinterThread::state() const
{
    DeviceState s;
    QMetaObject::invokeMethod(
        m_server, [&] { s = m_server->model().state(); }, Qt::BlockingQueuedConnection);
    return s;
}

int VirtualPrinterThread::executedRequests() const
{
    return m_server->executedRequests();
}

void VirtualPrinterThread::applyFaults()
{
    m_server->setFaults(m_options.faults);
    // The one-shot counts now belong to the printer, which counts them down.
    m_options.faults.dropReplies = 0;
    m_options.faults.corruptReplies = 0;
    m_options.faults.garbageReplies = 0;
    m_options.faults.closeLinks = 0;
}

void VirtualPrinterThread::clearFaults()
{
    m_options.faults = Faults {};
    m_server->setFaults(m_options.faults);
}

// Recorded locally as well, so a later applyFaults() still includes it. Editing the server's set
// in place leaves its running one-shot counts alone.
void VirtualPrinterThread::refuseVatIndex(int index)
{
    m_options.faults.refuseVatIndices.insert(index);
    m_server->editFaults([index](Faults& f) { f.refuseVatIndices.insert(index); });
}

void VirtualPrinterThread::refuseLogoIndex(int index)
{
    m_options.faults.refuseLogoIndices.insert(index);
    m_server->editFaults([index](Faults& f) { f.refuseLogoIndices.insert(index); });
}

void VirtualPrinterThread::failCommand(sdk::Command command, int code, const QString& reason)
{
    const CommandError e { code, reason };
    m_options.faults.commandErrors.insert(command, e);
    m_server->editFaults([command, e](Faults& f) { f.commandErrors.insert(command, e); });
}

void VirtualPrinterThread::setReplyDelay(int ms)
{
    m_options.faults.replyDelayMs = ms;
    m_server->editFaults([ms](Faults& f) { f.replyDelayMs = ms; });
}

void VirtualPrinterThread::setLineDelay(int ms)
{
    m_options.faults.lineDelayMs = ms;
    m_server->editFaults([ms](Faults& f) { f.lineDelayMs = ms; });
}

// Not recorded locally, or the next applyFaults() would arm it again. The count replaces what is
// left: 3 followed by 1 leaves 1.
void VirtualPrinterThread::dropNextReplies(int count)
{
    m_server->editFaults([count](Faults& f) { f.dropReplies = count; });
}

void VirtualPrinterThread::corruptNextReplies(int count)
{
    m_server->editFaults([count](Faults& f) { f.corruptReplies = count; });
}

void VirtualPrinterThread::garbageBeforeNextReplies(int count)
{
    m_server->editFaults([count](Faults& f) { f.garbageReplies = count; });
}

void VirtualPrinterThread::closeLinkOnNextRequests(int count)
{
    m_server->editFaults([count](Faults& f) { f.closeLinks = count; });
}

} // namespace emulator
