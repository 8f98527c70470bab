// Renders the three pages of the operator window at the design size (client 1011 x 413) into
// PNG files: screenshots <folder>. Uses whatever settings file lies beside it (none: defaults).
#include "app/mainform.h"
#include "dialogs/svComp.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterStandInFonts();
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    TmainForm form;
    form.resize(1011, 413);
    form.show();
    form.logo1->setText(QStringLiteral("NİVRA SANAL YAZARKASA"));
    form.logo2->setText(QStringLiteral("DENEME MAĞAZASI"));
    const char* const names[3] = { "operator-window-baglanti-ayarlari.png",
        "operator-window-gonder-al.png", "operator-window-logo.png" };
    for (int page = 0; page < 3; ++page) {
        form.PageControl1->setCurrentIndex(page);
        QApplication::processEvents();
        const QString path = folder.filePath(QString::fromLatin1(names[page]));
        if (!form.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
