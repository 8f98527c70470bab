/*
 * Makes one radio button for each item and places them in columns inside the captioned box. Each
 * button joins the group with its position as its id, so the selected index is read from the group
 * and no second copy is kept. Layout runs at the end of construction and again after each resize.
 */
#include "radiogroup.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QRadioButton>
#include <algorithm>

namespace app {

TRadioGroup::TRadioGroup(
    const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : TCaptionBox(caption, parent)
    , m_group(new QButtonGroup(this))
    , m_columns(std::max(1, columns))
{
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        m_group->addButton(button, i);
        m_buttons.append(button);
    }
    arrange();
}

int TRadioGroup::ItemIndex() const
{
    return m_group->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    if (m_buttons.isEmpty())
        return;
    // With three buttons, 7 becomes 2 and -5 becomes -1, the value that clears the selection.
    index = std::clamp(index, -1, int(m_buttons.size()) - 1);
    if (index < 0) {
        // An exclusive group will not let its checked button go; lift that for the moment.
        m_group->setExclusive(false);
        for (QRadioButton* button : std::as_const(m_buttons))
            button->setChecked(false);
        m_group->setExclusive(true);
        return;
    }
    m_buttons[index]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    TCaptionBox::resizeEvent(event);
    arrange();
}

// Columns of equal width below the caption, rows sharing the remaining height.
void TRadioGroup::arrange()
{
    if (m_buttons.isEmpty())
        return;
    // Rounds up, and buttons fill downwards first: five buttons in two columns give three rows,
    // indexes 0 to 2 on the left, 3 and 4 on the right.
    const int rows = (int(m_buttons.size()) + m_columns - 1) / m_columns;
    const int topMargin = fontMetrics().height() + 1;
    const int deltaX = (width() - 10) / m_columns;
    const int deltaY = std::max(1, (height() - topMargin - 4) / rows);
    for (int i = 0; i < m_buttons.size(); ++i) {
        QRadioButton* button = m_buttons[i];
        const int column = i / rows;
        const int row = i % rows;
        const int h = button->sizeHint().height();
        button->setGeometry(
            8 + column * deltaX, topMargin + row * deltaY + (deltaY - h) / 2, deltaX - 4, h);
    }
}

} // namespace app
