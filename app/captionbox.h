#pragma once
// A group box whose caption sits on the frame's top edge, so the box keeps its designed height
// for its contents (the platform style would put the caption above the frame).
#include <QGroupBox>

namespace app {

class TCaptionBox : public QGroupBox {
public:
    TCaptionBox(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace app
