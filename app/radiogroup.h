#pragma once
// A captioned group of radio buttons laid out in columns, with one selected index that may be
// -1 (none selected), as the connection-type choice needs.
#include "captionbox.h"

#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace app {

class TRadioGroup : public TCaptionBox {
    Q_OBJECT

public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

    // -1 when no button is selected.
    int ItemIndex() const;
    // Clamps: below -1 selects none, past the last item selects the last.
    void setItemIndex(int index);

    int Count() const { return int(m_buttons.size()); }
    QRadioButton* Button(int index) const { return m_buttons.at(index); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QButtonGroup* m_group;
    QList<QRadioButton*> m_buttons;
    int m_columns;
};

} // namespace app
