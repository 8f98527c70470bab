#pragma once
// Shared fixture pieces of the operator-window tests: the settings file beside the test binary
// (saved and restored), the box hook that records what the operator would see, and a closer for
// real modal windows.
#include "app/mainform.h"
#include "app/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

namespace apptest {

// The settings file the window reads: Selvane.Dat beside this executable.
QString settingsPath();

// Keeps whatever settings file was there and puts it back at the end.
class SettingsFileGuard {
public:
    SettingsFileGuard();
    ~SettingsFileGuard();
    SettingsFileGuard(const SettingsFileGuard&) = delete;
    SettingsFileGuard& operator=(const SettingsFileGuard&) = delete;

    void remove();
    void write(const QByteArray& content);
    QByteArray read() const;

private:
    std::optional<QByteArray> m_saved;
};

// Records every box the window would show, instead of showing it.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    QList<QPair<app::BoxKind, QString>> boxes;
    QStringList texts(app::BoxKind kind) const;

private:
    app::BoxHook m_previous;
};

// Waits (through the event loop) for a modal window to appear, hands it to inspect, then presses
// the button captioned `press`. Gives up after `attempts` polls, so a test never hangs.
class ModalCloser : public QObject {
public:
    ModalCloser(
        const QString& press, std::function<void(QWidget*)> inspect = {}, int attempts = 500);
    int closed() const { return m_closed; }

private:
    void poll();

    QString m_press;
    std::function<void(QWidget*)> m_inspect;
    int m_attemptsLeft;
    int m_closed = 0;
    QPointer<QWidget> m_lastModal;
};

QByteArray settingsText(const QList<QPair<QString, QString>>& keys);

} // namespace apptest
