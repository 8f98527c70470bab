#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A GUI application so that the wait cursor is really set; no display needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
