// Runs the reliability suite with the application object the blocking SDK links need, and a
// fixed terminal address so no test depends on this machine's network interfaces.
#include "device/YNOKC.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // A printer killed mid-write must fail the write, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    TYNOKCBase::setLocalAddressProvider([] { return QStringList { "192.168.1.10" }; });
    return RUN_ALL_TESTS();
}
