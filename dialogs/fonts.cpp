// The font mending: the dialog is drawn in Tahoma, and where the machine has none, Wine's
// metric-compatible face stands in once its dotted capital I is redrawn.
#include "fonts.h"
#include "svComp.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>

namespace {

// Wine's Tahoma Bold has Tahoma Bold's advance widths but regular-weight strokes.
bool g_lightTahomaBold = false;

} // namespace

namespace {

quint16 be16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) << 8 | quint8(b[at + 1]));
}

quint32 be32(const QByteArray& b, qsizetype at)
{
    return quint32(be16(b, at)) << 16 | be16(b, at + 2);
}

struct FontTables {
    qsizetype cmap = -1, glyf = -1, head = -1, hhea = -1, hmtx = -1, loca = -1;
};

// The glyph of a character through the Windows Unicode map (format 4), or 0.
int glyphOf(const QByteArray& b, qsizetype cmap, char16_t c)
{
    const int count = be16(b, cmap + 2);
    for (int i = 0; i < count; ++i) {
        const qsizetype rec = cmap + 4 + 8 * i;
        if (be16(b, rec) != 3 || be16(b, rec + 2) != 1)
            continue;
        const qsizetype sub = cmap + be32(b, rec + 4);
        if (sub + 14 > b.size() || be16(b, sub) != 4)
            return 0;
        const int segX2 = be16(b, sub + 6);
        const qsizetype ends = sub + 14, starts = ends + segX2 + 2, deltas = starts + segX2,
                        ranges = deltas + segX2;
        if (ranges + segX2 > b.size())
            return 0;
        for (int k = 0; k < segX2; k += 2) {
            if (c > be16(b, ends + k) || c < be16(b, starts + k))
                continue;
            const int offset = be16(b, ranges + k);
            int glyph = c;
            if (offset) {
                const qsizetype at = ranges + k + offset + 2 * (c - be16(b, starts + k));
                if (at + 2 > b.size() || !(glyph = be16(b, at)))
                    return 0;
            }
            return (glyph + be16(b, deltas + k)) & 0xFFFF;
        }
        return 0;
    }
    return 0;
}

struct GlyphBox {
    qsizetype at = 0; // the glyph's data in the font
    qsizetype size = 0;
    int contours = 0; // below 0: made of other glyphs
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

bool glyphBox(const QByteArray& b, const FontTables& t, int glyph, GlyphBox& box)
{
    const bool longOffsets = be16(b, t.head + 50) != 0;
    const qsizetype entry = t.loca + (longOffsets ? 4 : 2) * glyph;
    if (entry + (longOffsets ? 8 : 4) > b.size())
        return false;
    const auto offset = [&](qsizetype e) {
        return longOffsets ? qsizetype(be32(b, e)) : 2 * qsizetype(be16(b, e));
    };
    box.at = t.glyf + offset(entry);
    box.size = offset(entry + (longOffsets ? 4 : 2)) - offset(entry);
    if (box.size < 10 || box.at + box.size > b.size())
        return false;
    box.contours = qint16(be16(b, box.at));
    box.xMin = qint16(be16(b, box.at + 2));
    box.yMin = qint16(be16(b, box.at + 4));
    box.xMax = qint16(be16(b, box.at + 6));
    box.yMax = qint16(be16(b, box.at + 8));
    return true;
}

void put16(QByteArray& b, qsizetype at, int value)
{
    b[at] = char(quint16(value) >> 8);
    b[at + 1] = char(value & 0xFF);
}

} // namespace

QByteArray MendDottedCapitalI(QByteArray font)
{
    if (font.size() < 12)
        return font;
    FontTables t;
    const int tables = be16(font, 4);
    for (int i = 0; i < tables && 12 + 16 * i + 16 <= font.size(); ++i) {
        const qsizetype rec = 12 + 16 * i;
        const QByteArray tag = font.mid(rec, 4);
        const qsizetype offset = be32(font, rec + 8);
        if (offset >= font.size())
            return font;
        if (tag == "cmap")
            t.cmap = offset;
        else if (tag == "glyf")
            t.glyf = offset;
        else if (tag == "head")
            t.head = offset;
        else if (tag == "hhea")
            t.hhea = offset;
        else if (tag == "hmtx")
            t.hmtx = offset;
        else if (tag == "loca")
            t.loca = offset;
    }
    if (t.cmap < 0 || t.glyf < 0 || t.head < 0 || t.hhea < 0 || t.hmtx < 0 || t.loca < 0
        || t.head + 52 > font.size() || t.hhea + 36 > font.size())
        return font;
    const int capitalI = glyphOf(font, t.cmap, u'I');
    const int dotted = glyphOf(font, t.cmap, u'\u0130');
    const int dot = glyphOf(font, t.cmap, u'\u02D9');
    const int longMetrics = be16(font, t.hhea + 34);
    if (!capitalI || !dotted || !dot || capitalI >= longMetrics || dotted >= longMetrics)
        return font;
    const qsizetype metricI = t.hmtx + 4 * capitalI, metricDotted = t.hmtx + 4 * dotted;
    if (metricDotted + 4 > font.size() || metricI + 4 > font.size())
        return font;
    GlyphBox i, d, o;
    if (!glyphBox(font, t, capitalI, i) || !glyphBox(font, t, dotted, d)
        || !glyphBox(font, t, dot, o))
        return font;
    // Only the fault this mends: a plain outline narrower than I's in I's advance.
    if (be16(font, metricI) != be16(font, metricDotted) || d.contours < 0
        || d.xMax - d.xMin >= i.xMax - i.xMin || d.size < 26)
        return font;
    // İ becomes I with the dot centred over it at the old dot's height, in the glyph's own
    // bytes: I's metrics (ARG_1_AND_2_ARE_WORDS | ARGS_ARE_XY_VALUES | ROUND_XY_TO_GRID |
    // MORE_COMPONENTS | USE_MY_METRICS), then the dot.
    const int dx = (i.xMin + i.xMax) / 2 - (o.xMin + o.xMax) / 2;
    const int dy = d.yMax - o.yMax;
    QByteArray glyph(d.size, '\0');
    put16(glyph, 0, -1);
    put16(glyph, 2, std::min(i.xMin, o.xMin + dx));
    put16(glyph, 4, std::min(i.yMin, o.yMin + dy));
    put16(glyph, 6, std::max(i.xMax, o.xMax + dx));
    put16(glyph, 8, std::max(i.yMax, o.yMax + dy));
    put16(glyph, 10, 0x0227);
    put16(glyph, 12, capitalI);
    put16(glyph, 14, 0);
    put16(glyph, 16, 0);
    put16(glyph, 18, 0x0007);
    put16(glyph, 20, dot);
    put16(glyph, 22, dx);
    put16(glyph, 24, dy);
    font.replace(d.at, d.size, glyph);
    put16(font, metricDotted + 2, std::min(i.xMin, o.xMin + dx));
    return font;
}

namespace {

// Registers a font file with İ set right; false when it could not be registered.
bool registerTahoma(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QFontDatabase::addApplicationFontFromData(MendDottedCapitalI(file.readAll())) >= 0;
}

} // namespace

void RegisterStandInFonts()
{
    static bool done = false;
    if (done || !QGuiApplication::instance())
        return;
    done = true;
    // A real Tahoma installed on the machine wins; otherwise Wine's metric-compatible one
    // (fontconfig alone would substitute the wider DejaVu Sans). Wine's İ is a narrow stem
    // with a dot at the left of the capital I's wide cell ("Nİ VRA"): it is mended to I with
    // a dot, so every advance stays as it is.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        return;
    const QString folder = QStringLiteral("/usr/share/wine/fonts/");
    registerTahoma(folder + QStringLiteral("tahoma.ttf"));
    g_lightTahomaBold = registerTahoma(folder + QStringLiteral("tahomabd.ttf"));
}

namespace dialogs {

bool lightTahomaBold()
{
    return g_lightTahomaBold;
}

QFont makeFont(const QString& family, qreal pointSize, bool bold)
{
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace dialogs
