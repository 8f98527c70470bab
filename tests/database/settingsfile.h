#pragma once
// Writes the settings file that ReaderWriter() reads (beside this test binary) and puts back
// what was there before.
#include "settings/keys.h"
#include "settings/svTools.h"

#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <optional>

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile file(path());
        if (file.open(QIODevice::ReadOnly))
            m_saved = file.readAll();
        QFile::remove(path());
    }

    void TearDown() override
    {
        QFile::remove(path());
        if (m_saved) {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*m_saved);
        }
    }

    static QString path() { return BaseDir() + settings::FileName; }

    static void writeSettings(const QByteArray& utf8)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(utf8);
    }

    // A loopback port that nothing listens on: bound once, then released.
    static quint16 closedPort()
    {
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        const quint16 port = server.serverPort();
        server.close();
        return port;
    }

private:
    std::optional<QByteArray> m_saved;
};
