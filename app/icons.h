#pragma once
// The 32 x 32 pictures of the window's picture buttons, drawn in code so they show on a machine
// with no icon theme and need no image plug-in.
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

} // namespace app
