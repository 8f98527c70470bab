#pragma once
// Values the tests on both sides of the link agree on: the virtual printer's identity as the
// tests start it, and what its journal writes for each document.
#include <QString>

namespace testsupport {

// The terminal (serial) number a virtual printer accepts unless told otherwise.
inline const QString kSerial = QStringLiteral("FP300TEST01");
// The motherboard identity the test drivers report.
inline const QString kBoard = QStringLiteral("NIVRA-TEST-BOARD");

// Journal lines: one per document started, and one per document completed.
inline const QString kJournalStarted = QStringLiteral(">>> BELGE BAŞLADI");
inline const QString kJournalCompleted = QStringLiteral(">>> BELGE TAMAMLANDI");

inline int countOf(const QString& text, const QString& what)
{
    return int(text.count(what));
}
inline int receiptsIn(const QString& journal)
{
    return countOf(journal, kJournalCompleted);
}
inline int startsIn(const QString& journal)
{
    return countOf(journal, kJournalStarted);
}

} // namespace testsupport
