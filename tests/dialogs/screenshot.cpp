// Renders the operator window's save confirmation, as the message box shows it, into a PNG.
// Usage: dialogs_screenshot <out.png>
#include "svComp.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Nivra Yazarkasa"));
    const QString out = QString::fromLocal8Bit(argv[1]);

    TSVTaskDialog nivraT;
    nivraT.setInst(QStringLiteral("Bilgi"));
    nivraT.setRemark(QStringLiteral("Bilgiler Saklandı"));
    nivraT.setContent(QStringLiteral("Yazarkasa Bilgileri Saklandı"));
    nivraT.setFooter(QStringLiteral("Daha Fazla Bilgi için www.nivra.com.tr"));
    nivraT.setButtons(QStringLiteral("Kapat"));

    bool saved = false;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!form)
            return;
        saved = form->grab().save(out);
        if (auto* button = form->findChild<QPushButton*>())
            button->click();
        else
            form->close();
    });
    // Never leave a window nobody closes.
    QTimer::singleShot(10000, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    nivraT.Execute();
    if (!saved) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
