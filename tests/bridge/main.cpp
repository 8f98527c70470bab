// Runs the bridge tests under a locale whose decimal separator is a comma (prices cross into
// .NET as decimals, never as text), with a fixed address list.
#include "device/YNOKC.h"

#include <QCoreApplication>
#include <QLocale>
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A crash report of Mono's goes to standard error only, never into the folder the tests
    // were started from (the source tree, say).
    if (!qEnvironmentVariableIsSet("MONO_CRASH_NOFILE"))
        qputenv("MONO_CRASH_NOFILE", "1");
    qputenv("LC_ALL", "tr_TR.UTF-8");
    qputenv("LANG", "tr_TR.UTF-8");
    std::setlocale(LC_ALL, ""); // may be missing on the machine; QLocale below does not need it
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    TYNOKCBase::setLocalAddressProvider(
        [] { return QStringList { QStringLiteral("192.0.2.10") }; });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
