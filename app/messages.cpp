#include "messages.h"

#include "settings/inifile.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <limits>
#include <stdexcept>

namespace app {

namespace {

    BoxHook& hookSlot()
    {
        static BoxHook hook;
        return hook;
    }

    QString boxTitle(QWidget* parent)
    {
        QWidget* top = parent ? parent->window() : nullptr;
        if (top && !top->windowTitle().isEmpty())
            return top->windowTitle();
        return QApplication::applicationDisplayName();
    }

} // namespace

BoxHook setBoxHook(BoxHook hook)
{
    BoxHook previous = std::move(hookSlot());
    hookSlot() = std::move(hook);
    return previous;
}

void showBox(QWidget* parent, BoxKind kind, const QString& text)
{
    if (hookSlot()) {
        hookSlot()(kind, text);
        return;
    }
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
        boxTitle(parent), text, QMessageBox::Ok, parent);
    // The text comes from outside (a port typed by the operator, the printer's answers): shown
    // as it is, never read as markup.
    box.setTextFormat(Qt::PlainText);
    // A box is a window of its own and would not inherit the window's font by itself.
    if (parent)
        box.setFont(parent->window()->font());
    box.exec();
}

void guarded(QWidget* parent, const std::function<void()>& command) noexcept
{
    // Showing the box can itself fail (out of memory); then there is nothing left to tell.
    try {
        try {
            command();
        } catch (const std::exception& e) {
            showBox(parent, BoxKind::Error, QString::fromUtf8(e.what()));
        } catch (...) {
            showBox(parent, BoxKind::Error, QStringLiteral("Bilinmeyen bir hata oluştu"));
        }
    } catch (...) {
    }
}

int StrToInt(const QString& text)
{
    // Blanks before the number are allowed, as the platform allows them; none after.
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (const std::optional<int> value = settings::parseInteger(QStringView(text).sliced(i)))
        return *value;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
}

} // namespace app
