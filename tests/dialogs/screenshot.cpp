// Renders the operator window's save confirmation, as the message box shows it, into a PNG;
// with "options", a dialog that uses every part (glyphs, radios, check boxes, verification).
// Usage: dialogs_screenshot <out.png> [options]
#include "dialogs/svComp.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Exit code 2 stands for wrong usage, 1 for a picture that could not be taken or written, and
    // 0 for a saved one.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <out.png> [options]\n", argv[0]);
        return 2;
    }
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first; a
    // platform set by the caller is kept.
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
    // Any other third argument is ignored and gives the plain dialog. The setters here overwrite
    // the texts set above, except the footer, which both variants share.
    if (argc == 3 && qstrcmp(argv[2], "options") == 0) {
        QStyle* style = QApplication::style();
        nivraT.setInst(QStringLiteral("Z Raporu alınsın mı?"));
        nivraT.setRemark(QStringLiteral("Gün sonu işlemi geri alınamaz"));
        nivraT.setContent(
            QStringLiteral("Açık belge varsa önce kapatın.\r\nRapor yazarkasada basılır."));
        nivraT.setRadios(QStringLiteral("Z Raporu\nX Raporu"));
        nivraT.setRadioValue(0);
        nivraT.setCheckBoxes(QStringLiteral("Çekmeceyi aç\nLogo satırlarını oku"));
        nivraT.setCheckValue(1);
        nivraT.setButtonWidth(140);
        nivraT.setVerify(QStringLiteral("Bir daha sorma"));
        nivraT.setButtons(QStringLiteral("Evet\nHayır"));
        nivraT.setGlyph(style->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
        nivraT.setFooterGlyph(style->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    }

    bool saved = false;
    // Execute blocks until the window closes, so the picture has to be taken from inside its event
    // loop. A zero timer queued here fires once that loop runs and the modal window is up.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!form)
            return;
        saved = form->grab().save(out);
        // One press is enough to end Execute; closing the form is the way out when it has no push
        // button.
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
    // Still false when the modal window was not found or when the file could not be written.
    if (!saved) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
