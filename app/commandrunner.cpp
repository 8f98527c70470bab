#include "commandrunner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <memory>

namespace app {

namespace {

    // Drops what the operator does while a command runs: a press then is not kept for later
    // either, so nothing starts behind the wait cursor's back.
    class InputBlocker : public QObject {
    public:
        InputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
        ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
        InputBlocker(const InputBlocker&) = delete;
        InputBlocker& operator=(const InputBlocker&) = delete;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::NonClientAreaMouseButtonPress:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
                event->accept();
                return true;
            case QEvent::Close:
                // The window manager's close would end the program under a running command.
                if (!event->spontaneous())
                    return false;
                event->ignore();
                return true;
            default:
                return false;
            }
        }
    };

} // namespace

void runOffGuiThread(const std::function<void()>& work)
{
    std::exception_ptr error;
    const std::unique_ptr<QThread> thread(QThread::create([&work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Queued to this thread: a command that ends before the loop starts is not missed.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    {
        InputBlocker blocker;
        thread->start();
        loop.exec();
    }
    thread->wait();
    if (error)
        std::rethrow_exception(error);
}

} // namespace app
