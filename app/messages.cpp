#include "messages.h"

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
    const auto fail = [&text]() -> int {
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return fail();
    qint64 value = 0;
    for (; i < n; ++i) {
        const int digit = QChar(text[i]).isDigit() && text[i].unicode() < 128
            ? text[i].unicode() - u'0'
            : (base == 16 && text[i].toLower() >= u'a' && text[i].toLower() <= u'f')
            ? text[i].toLower().unicode() - u'a' + 10
            : -1;
        if (digit < 0)
            return fail();
        value = value * base + digit;
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return fail();
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return fail();
    return int(value);
}

} // namespace app
