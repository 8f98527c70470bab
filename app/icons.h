#pragma once
// The 32 x 32 pictures of the window's picture buttons, drawn in code so they show on a machine
// with no icon theme and need no image plug-in.
#include <QIcon>
#include <QPixmap>

namespace app {

enum class Picture {
    Connection, // "Test": a plug and a tick
    Save, // "Kaydet": a floppy disk
    Document, // "Belge Test": a sheet with a folded corner
    Send, // "Bilgi gönder": a sheet and an arrow towards the printer
    ZReport, // "Z Raporu": a receipt roll marked Z
    XReport, // "X Raporu": a receipt roll marked X
    Upload, // "Sakla": lines going up to the printer
    Download, // "Yükle": lines coming down from the printer
};

QPixmap drawPicture(Picture picture);

// An icon of the picture, drawn the first time it is asked for (most buttons start on a hidden
// page); from then on it behaves as QIcon(drawPicture(picture)) does.
QIcon pictureIcon(Picture picture);

} // namespace app
