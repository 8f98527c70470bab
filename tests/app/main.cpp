// Runs the window tests and the command tests in one process (one QApplication).
#include "tst_commands.h"
#include "tst_window.h"

#include <QApplication>
#include <QTest>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int failed = 0;
    {
        WindowTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        CommandTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
