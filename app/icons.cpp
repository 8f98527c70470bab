/*
 * Draws the button pictures with QPainter on a transparent square and wraps them in icons that put
 * the drawing off until it is needed. drawPicture composes each picture from the shared helpers
 * for sheets, text lines, arrows and receipts. pictureIcon returns a QIcon around an engine that
 * holds just the picture's name at first; the first request for a size, a pixmap or a painting
 * makes it call drawPicture, and later requests reuse the result.
 */
#include "icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace app {

namespace {

    // The coordinates below are written for this size and are not scaled from it, so changing it
    // alone would crop the pictures or leave them in a corner.
    constexpr int kSize = 32;

    const QColor kInk(0x33, 0x33, 0x33);
    const QColor kPaper(0xfd, 0xfd, 0xf6);
    const QColor kBlue(0x2a, 0x6f, 0xb8);
    const QColor kGreen(0x2e, 0x9b, 0x4a);
    const QColor kRed(0xc4, 0x3b, 0x2f);
    const QColor kOrange(0xe0, 0x8a, 0x1e);

    // Draws a page whose top right corner is cut off diagonally; the two short lines at the end
    // add the turned-down flap. The pen and brush stay changed afterwards, as with the other
    // helpers, so callers set their own before drawing on.
    void sheet(QPainter& p, const QRectF& r)
    {
        QPainterPath path;
        const qreal fold = 7;
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right() - fold, r.top());
        path.lineTo(r.right(), r.top() + fold);
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left(), r.bottom());
        path.closeSubpath();
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(kPaper);
        p.drawPath(path);
        p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
        p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
    }

    // The step is the distance between lines, not a gap after them: top 12, count 5 and step 3.5
    // give lines at y = 12, 15.5, 19, 22.5 and 26.
    void textLines(QPainter& p, qreal left, qreal right, qreal top, int count, qreal step)
    {
        p.setPen(QPen(QColor(0x88, 0x88, 0x88), 1.4));
        for (int i = 0; i < count; ++i)
            p.drawLine(QPointF(left, top + i * step), QPointF(right, top + i * step));
    }

    // The head is built from the unit vector u along the shaft and its normal n. From (14, 22) to
    // (28, 22), u is (1, 0) and n is (0, 1), so the tip is at (31, 22) and the base corners are at
    // (23, 27) and (23, 17). The tip passes the end point by 3, so leave that much room in the
    // picture.
    void arrow(QPainter& p, QPointF from, QPointF to, const QColor& color)
    {
        p.setPen(QPen(color, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(from, to);
        const QPointF d = to - from;
        // The lower bound of 1 keeps the division below defined when both points are the same.
        const qreal len = std::max(1.0, std::hypot(d.x(), d.y()));
        const QPointF u = d / len;
        const QPointF n(-u.y(), u.x());
        QPolygonF head;
        head << to + u * 3 << to - u * 5 + n * 5 << to - u * 5 - n * 5;
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(head);
    }

    enum class Mark { Z, X };

    // A receipt roll: a strip with a torn lower edge and a large letter, drawn as strokes so no
    // font has to be loaded for it.
    void receipt(QPainter& p, Mark mark, const QColor& color)
    {
        QPainterPath path;
        path.moveTo(7, 2);
        path.lineTo(25, 2);
        path.lineTo(25, 27);
        // Each turn draws one tooth, down to y = 30 and back up to 27, going left. Six turns lead
        // from x = 25 to exactly 7, where closeSubpath can run straight up the left edge.
        for (int x = 25; x > 7; x -= 3) {
            path.lineTo(x - 1.5, 30);
            path.lineTo(x - 3, 27);
        }
        path.closeSubpath();
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(kPaper);
        p.drawPath(path);
        textLines(p, 10, 22, 6, 2, 3);
        p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        const QRectF r(11.5, 13, 9, 10);
        if (mark == Mark::Z) {
            QPolygonF z;
            // This corner order gives the top stroke, the diagonal and the bottom stroke in one
            // line, so the joins are mitred.
            z << r.topLeft() << r.topRight() << r.bottomLeft() << r.bottomRight();
            p.drawPolyline(z);
        } else {
            p.drawLine(r.topLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomLeft());
        }
    }

} // namespace

QPixmap drawPicture(Picture picture)
{
    QPixmap pixmap(kSize, kSize);
    // A new pixmap's contents are undefined, so it has to be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case Picture::Connection: {
        // A plug with its cable, and a green tick.
        p.setPen(QPen(kInk, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 29), QPointF(10, 22));
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(QColor(0x9a, 0x9a, 0x9a));
        QPolygonF body;
        body << QPointF(8, 18) << QPointF(14, 24) << QPointF(21, 17) << QPointF(15, 11);
        p.drawPolygon(body);
        p.setPen(QPen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 13), QPointF(20, 9));
        p.drawLine(QPointF(19, 16), QPointF(23, 12));
        // The tick comes last so that it lies over the plug and stays readable.
        p.setPen(QPen(kGreen, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPolygonF tick;
        tick << QPointF(18, 24) << QPointF(22, 28) << QPointF(30, 17);
        p.drawPolyline(tick);
        break;
    }
    case Picture::Save: {
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(3, 3, 26, 26), 2, 2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(8, 3, 16, 10));
        p.setBrush(QColor(0x55, 0x55, 0x55));
        p.drawRect(QRectF(18, 5, 3, 6));
        p.setBrush(QColor(0xe8, 0xe8, 0xe8));
        p.drawRect(QRectF(7, 17, 18, 12));
        textLines(p, 9, 23, 20, 3, 3);
        break;
    }
    case Picture::Document:
        sheet(p, QRectF(6, 2, 20, 28));
        textLines(p, 9, 23, 12, 5, 3.5);
        break;
    case Picture::Send:
        sheet(p, QRectF(2, 4, 16, 22));
        textLines(p, 5, 15, 11, 4, 3.5);
        arrow(p, QPointF(14, 22), QPointF(28, 22), kGreen);
        break;
    case Picture::ZReport:
        receipt(p, Mark::Z, kRed);
        break;
    case Picture::XReport:
        receipt(p, Mark::X, kBlue);
        break;
    case Picture::Upload:
        sheet(p, QRectF(2, 8, 18, 22));
        textLines(p, 5, 16, 16, 3, 3.5);
        arrow(p, QPointF(25, 28), QPointF(25, 6), kOrange);
        break;
    case Picture::Download:
        sheet(p, QRectF(2, 8, 18, 22));
        textLines(p, 5, 16, 16, 3, 3.5);
        arrow(p, QPointF(25, 4), QPointF(25, 26), kBlue);
        break;
    }
    // The painter must let go of the pixmap before it is handed out.
    p.end();
    return pixmap;
}

namespace {

    // Hands every request to the icon of the drawn picture, drawing it on the first one.
    class PictureEngine : public QIconEngine {
    public:
        explicit PictureEngine(Picture picture)
            : m_picture(picture)
        {
        }
        // Used by clone(). A copy made after the first drawing takes the finished icon along; one
        // made before it draws its own.
        PictureEngine(const PictureEngine& other) = default;

        void paint(
            QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
        {
            drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
        }
        QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            // The caller has already scaled the size for the screen.
            return drawn().pixmap(size, 1.0, mode, state);
        }
        QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            return drawn().actualSize(size, mode, state);
        }
        QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
        {
            return drawn().availableSizes(mode, state);
        }
        QIconEngine* clone() const override { return new PictureEngine(*this); }
        QString key() const override { return QStringLiteral("app::Picture"); }
        // Answered without drawing: the engine has a picture to give even while m_drawn is still
        // empty.
        bool isNull() override { return false; }

    private:
        // The single way to m_drawn, whose null state serves as the "not drawn yet" mark. Every
        // method that needs the picture's pixels or sizes has to go through here.
        const QIcon& drawn()
        {
            if (m_drawn.isNull())
                m_drawn = QIcon(drawPicture(m_picture));
            return m_drawn;
        }

        Picture m_picture;
        QIcon m_drawn;
    };

} // namespace

QIcon pictureIcon(Picture picture)
{
    // The QIcon takes ownership of the engine and deletes it with its last copy.
    return QIcon(new PictureEngine(picture));
}

} // namespace app
