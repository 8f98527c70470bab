// Start-up of the operator window, in this order: the modules' own start-up (the settings
// accessor and the printer access layer need none beyond their static initialisation), the
// application object (its names, the stand-in fonts, the window's font for everything), the main
// window (which reads the motherboard serial number), the data module (left closed), then the
// message loop; showing the window loads its settings.
#include "start.h"

#include "database/mainDM.h"
#include "dialogs/svComp.h"
#include "mainform.h"

#include <QApplication>
#include <memory>

void prepareOperatorApplication()
{
    QApplication::setApplicationName(QStringLiteral("nivra-fp300"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nivra Hugin FP300 Fiskal Printer"));
    // The window is designed for Tahoma; where it is missing, a metric-compatible stand-in.
    RegisterStandInFonts();
    // The whole program in the window's font: the edits' context menus and every message box
    // match the window, and no control lays its text out in another font first (an edit does
    // so while it is made, before it takes its parent's font), which would load that font too.
    QApplication::setFont(TmainForm::windowFont());
}

int runOperatorWindow(int argc, char** argv, bool quitAfterFirstShow)
{
    QApplication app(argc, argv);
    prepareOperatorApplication();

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
