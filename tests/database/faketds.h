#pragma once
// A loopback listener that speaks just enough TDS to see what a client sends when it logs in:
// it answers the pre-login (no encryption), reads the LOGIN7 packet, records its fields and
// hangs up, or refuses the login with an error message of the test's choosing. A silent one
// accepts and says nothing until it is destroyed.
#include <QString>
#include <thread>

class FakeTdsServer {
public:
    enum class Mode { Login, Refuse, Silent };

    struct Login {
        bool received = false;
        bool marsRequested = false;
        QString user;
        QString password;
        QString database;
        QString server;
    };

    // `refusal` is the server's error text for Mode::Refuse (any characters, NUL included).
    explicit FakeTdsServer(Mode mode, const QString& refusal = QString());
    ~FakeTdsServer();
    FakeTdsServer(const FakeTdsServer&) = delete;
    FakeTdsServer& operator=(const FakeTdsServer&) = delete;

    quint16 port() const { return m_port; }
    // Waits for the conversation to end, then tells what the client sent.
    Login finish();

private:
    void run();
    void serveLogin(int fd);

    Mode m_mode;
    QString m_refusal;
    int m_listenFd = -1;
    int m_stopPipe[2] = { -1, -1 };
    quint16 m_port = 0;
    Login m_login;
    std::thread m_thread;
};
