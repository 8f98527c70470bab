/*
 * Fixtures for tests that touch the real settings file or raise modal boxes. Each guard acts on
 * construction and undoes its change on destruction, so a test holds it as a local for its whole
 * run. Boxes are either captured through the app's hook or, when really shown, answered from a
 * timer that fires inside the box's own event loop.
 */
#include "apptestutil.h"

#include "settings/svTools.h"

#include <QDir>
#include <QFileInfo>

namespace apptest {

QString settingsPath()
{
    return BaseDir() + QStringLiteral("Selvane.Dat");
}

SettingsFileGuard::SettingsFileGuard()
{
    QFile file(settingsPath());
    if (file.open(QIODevice::ReadOnly))
        m_saved = file.readAll();
    // The test starts with no settings file; m_saved stays unset if none could be read, and the
    // destructor then writes nothing back.
    remove();
}

SettingsFileGuard::~SettingsFileGuard()
{
    remove();
    if (m_saved)
        write(*m_saved);
}

void SettingsFileGuard::remove()
{
    const QFileInfo info(settingsPath());
    if (info.isDir())
        QDir(info.filePath()).removeRecursively();
    else
        QFile::remove(info.filePath());
}

void SettingsFileGuard::write(const QByteArray& content)
{
    // Clears a directory left at the path too, which would make the open fail.
    remove();
    QFile file(settingsPath());
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

QByteArray SettingsFileGuard::read() const
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray settingsText(const QList<QPair<QString, QString>>& keys)
{
    QByteArray text = "[HUGINFP300]\r\n";
    // A pair IPPORT, 4444 becomes the line IPPORT=4444; values are not escaped.
    for (const auto& [key, value] : keys)
        text += (key + u'=' + value).toUtf8() + "\r\n";
    return text;
}

BoxRecorder::BoxRecorder()
{
    m_previous = app::setBoxHook([this](app::BoxKind kind, const QString& text) {
        boxes.append({ kind, text });
    });
}

BoxRecorder::~BoxRecorder()
{
    // The hook captures this, so it must not outlive the recorder; nested recorders have to end in
    // reverse order.
    app::setBoxHook(std::move(m_previous));
}

QStringList BoxRecorder::texts(app::BoxKind kind) const
{
    QStringList result;
    for (const auto& [k, text] : boxes) {
        if (k == kind)
            result.append(text);
    }
    return result;
}

ModalCloser::ModalCloser(const QString& press, std::function<void(QWidget*)> inspect, int attempts)
    : m_press(press)
    , m_inspect(std::move(inspect))
    , m_attemptsLeft(attempts)
{
    QTimer::singleShot(10, this, &ModalCloser::poll);
}

void ModalCloser::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // A box already handled may still be open at the next poll; m_lastModal keeps it from being
    // pressed twice.
    if (modal && modal != m_lastModal && modal->isVisible()) {
        m_lastModal = modal;
        if (m_inspect)
            m_inspect(modal);
        const auto buttons = modal->findChildren<QAbstractButton*>();
        for (QAbstractButton* button : buttons) {
            // Drops the mnemonic mark, so "&Tamam" matches "Tamam".
            if (button->text().remove(u'&') == m_press) {
                ++m_closed;
                button->click();
                QTimer::singleShot(10, this, &ModalCloser::poll); // a later box may follow
                return;
            }
        }
        modal->close(); // no such button: do not leave the test hanging
        return;
    }
    // Only polls without a new box use up attempts: with 3, the third such poll is the last.
    if (--m_attemptsLeft > 0)
        QTimer::singleShot(10, this, &ModalCloser::poll);
}

} // namespace apptest
