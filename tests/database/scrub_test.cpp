// Taking the password out of an outside text: every start of it long enough to matter goes,
// wherever and however often it appears, and nothing else in the text changes.
#include "database/connection.h"

#include <gtest/gtest.h>
#include <ostream>

using database::withoutPassword;

namespace {

struct ScrubCase {
    const char* name;
    QString text;
    QString password;
    QString expected;
};

void PrintTo(const ScrubCase& c, std::ostream* os)
{
    *os << c.name;
}

QString withNul(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QChar(u'\0') + QString::fromUtf8(after);
}

class DatabaseScrub : public ::testing::TestWithParam<ScrubCase> { };

TEST_P(DatabaseScrub, HidesThePasswordOnly)
{
    const ScrubCase& c = GetParam();
    EXPECT_EQ(withoutPassword(c.text, c.password), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DatabaseTexts, DatabaseScrub,
    ::testing::Values(ScrubCase { "Whole", "Login failed: 'Gizli-Parola-2024' rejected",
                          "Gizli-Parola-2024", "Login failed: '****' rejected" },
        ScrubCase {
            "EveryOccurrence", "pw Parola1, again Parola1.", "Parola1", "pw ****, again ****." },
        // A message cut short inside the echoed password still shows none of it.
        ScrubCase { "CutShortAtTheEnd", "Login failed for 'Gizli-Parola-20", "Gizli-Parola-2024",
            "Login failed for '****" },
        ScrubCase { "CutShortThenMore", "failed 'Gizli-Par QODBC: Unable to connect",
            "Gizli-Parola-2024", "failed '**** QODBC: Unable to connect" },
        ScrubCase { "ShortestStartHidden", "echo: Gizl", "Gizli-Parola", "echo: ****" },
        // Three characters are below the minimum: too common to take out of every message.
        ScrubCase { "StartBelowTheMinimumKept", "echo: Giz", "Gizli-Parola", "echo: Giz" },
        // A NUL in the echo would otherwise split the password into parts no search finds.
        ScrubCase { "NulInsideTheEcho", withNul("Login failed: 'Gizli", "Parola'"), "GizliParola",
            "Login failed: '****'" },
        ScrubCase { "NulElsewhereDropped", withNul("Unable", " to connect"), "Parola",
            "Unable to connect" },
        // A password that repeats its own start: the overlapping runs are all hidden.
        ScrubCase { "OverlappingRuns", "x abcdabcdabcdX y", "abcdabcdX", "x **** y" },
        ScrubCase {
            "PasswordIsAWordOfTheMessage", "Unable to connect", "connect", "Unable to ****" },
        ScrubCase { "TurkishLetters", "Parola şifreĞÜİ hatalı", "şifreĞÜİ", "Parola **** hatalı" },
        // A password shorter than the minimum goes only where it stands alone.
        ScrubCase { "OneCharacterLeavesNumbers", "port 1433, host 10.1.1.5", "1",
            "port 1433, host 10.****.****.5" },
        ScrubCase { "OneCharacterAlone", "password '1' refused", "1", "password '****' refused" },
        ScrubCase { "ShortInsideAWordKept", "abc abcd xabc", "abc", "**** abcd xabc" },
        ScrubCase { "ShortTurkishLettersAreLetters", "ışık ış", "ış", "ışık ****" },
        ScrubCase { "ShortWholeText", "7", "7", "****" },
        ScrubCase { "NoPassword", "Unable to connect", "", "Unable to connect" },
        ScrubCase { "NoText", "", "Parola", "" },
        ScrubCase { "NotThere", "[FreeTDS][SQL Server]Unable to connect", "Gizli1",
            "[FreeTDS][SQL Server]Unable to connect" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
