// Start-up of the operator window, in this order: the modules' own start-up (the settings
// accessor and the printer access layer need none beyond their static initialisation), the
// application object, the main window (which reads the motherboard serial number), the data
// module (left closed), then the message loop; showing the window loads its settings.
#include "start.h"

#include "database/mainDM.h"
#include "dialogs/svComp.h"
#include "mainform.h"

#include <QApplication>
#include <memory>

int runOperatorWindow(int argc, char** argv, bool quitAfterFirstShow)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nivra-fp300"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nivra Hugin FP300 Fiskal Printer"));
    // The window is designed for Tahoma; where it is missing, a metric-compatible stand-in.
    RegisterStandInFonts();

    TmainForm::setQuitAfterFirstShow(quitAfterFirstShow);

    // Owned here so both are gone before the application object.
    auto form = std::make_unique<TmainForm>();
    mainForm = form.get();
    auto dataModule = std::make_unique<TDM>();
    DM = dataModule.get();

    mainForm->showMaximized();
    const int rc = QApplication::exec();

    DM = nullptr;
    dataModule.reset();
    mainForm = nullptr;
    form.reset();
    return rc;
}
