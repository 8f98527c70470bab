#pragma once
// The window's two kinds of box, routed through one function so tests can observe them, and the
// one place where an exception that escapes a command is caught and shown.
#include <QString>
#include <functional>
#include <stdexcept>

class QWidget;

namespace app {

enum class BoxKind {
    Plain, // text and an OK button (connection result, department list)
    Error, // the standard error box: critical icon, the error's text and an OK button
};

// Shows a box modally over parent. When a hook is set, the hook receives the box instead.
void showBox(QWidget* parent, BoxKind kind, const QString& text);

using BoxHook = std::function<void(BoxKind, const QString&)>;
// Installs (or, with an empty function, removes) the hook; returns the previous one.
BoxHook setBoxHook(BoxHook hook);

// Runs a command; any exception that escapes it is shown in the standard error box and the
// window goes on. Nothing is let through to Qt's event loop.
void guarded(QWidget* parent, const std::function<void()>& command) noexcept;

// A text that is not a whole number where one was typed; the message names the text.
class EConvertError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The platform's whole-number conversion: optional blanks before, then what
// settings::parseInteger reads (an optional sign, decimal digits, or hexadecimal after "$" or
// "0x"; 32 bits). Anything else raises EConvertError.
int StrToInt(const QString& text);

} // namespace app
