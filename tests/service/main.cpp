// The print service's tests: the nivra-fp300d program against the virtual printer, both run as
// child processes on loopback, and the service's store directly.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // A service killed while a client writes must fail the write, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
