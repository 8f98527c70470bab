#pragma once
// Taking a password out of outside texts (a driver's or a server's error) before they are shown
// or logged; shared by every module that logs in to a database.
#include <QString>

namespace database {

// The shortest start of a password that is taken out of an outside text: shorter runs of
// characters are too common in ordinary messages to remove without garbling them.
inline constexpr qsizetype PasswordPrefixMinLength = 4;

// An outside text (the driver's, the server's) fit to show: its NULs dropped (they would hide
// an echoed password from the search), then every run that is the password or a start of it at
// least PasswordPrefixMinLength long replaced by "****" (overlapping runs included), so that a
// message cut short in the middle of the password shows none of it. A password shorter than
// that minimum is replaced only where it stands alone, not inside a longer word or number: a
// password "1" leaves "1433" as it is.
QString withoutPassword(const QString& text, const QString& password);

} // namespace database
