/*
 * Gives each settings test a temporary directory of its own with one settings path in it, and
 * moves that file's content in and out as raw bytes, so that tests can compare line breaks and
 * encoding exactly. The printers make failed comparisons readable.
 */
#pragma once
// Small helpers shared by the settings tests: a scratch directory and whole-file bytes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"';
    for (char c : b) {
        // Where char is signed, byte 0xC7 would be negative and index before the digits; as
        // unsigned it gives 12 and 7, printed as \xC7.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (u >= 0x20 && u < 0x7F)
            *os << c;
        else
            *os << "\\x"
                << "0123456789ABCDEF"[u >> 4] << "0123456789ABCDEF"[u & 15];
    }
    *os << '"';
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.filePath(QStringLiteral("Selvane.Dat")); }

    void writeBytes(const QByteArray& bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QByteArray readBytes() const
    {
        QFile f(path());
        // ASSERT_TRUE returns no value, so it cannot be used in a function that returns bytes.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path().toStdString();
        return f.readAll();
    }

    bool fileExists() const { return QFile::exists(path()); }

    QTemporaryDir m_dir;
};

// Parameterized tests get the same scratch directory through this mix-in.
template <typename Param>
class SettingsFileTestP : public SettingsFileTest, public ::testing::WithParamInterface<Param> {
};
