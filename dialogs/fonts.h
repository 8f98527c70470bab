// What the panels and the dialog need of the fonts RegisterStandInFonts sets up (svComp.h).
#pragma once

#include <QFont>
#include <QString>

namespace dialogs {

// True when the bold Tahoma in use is Wine's, whose strokes are regular weight: bold text is
// then struck twice to look bold.
bool lightTahomaBold();

// A font by family, point size and weight, nothing else set.
QFont makeFont(const QString& family, qreal pointSize, bool bold);

} // namespace dialogs
