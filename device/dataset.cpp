/*
 * Holds typed rows in memory behind a cursor and lets fields read them as number, integer or text.
 * Values enter through Append or SetFieldValue, where coerce turns them into the field's kind
 * before they reach m_rows. A field stores no value itself: each read asks its dataset for the
 * cell under the cursor and converts that. The cursor is m_recNo together with m_eof, and it moves
 * only while the dataset is open, so Open comes before a walk. Bad values, unknown names and
 * misuse of a closed dataset raise EDatabaseError.
 */
#include "dataset.h"

#include "sdk/text.h"

#include <QLocale>
#include <cmath>
#include <limits>

// The text is kept as UTF-8 because message() decodes what() as UTF-8, so Turkish letters survive
// the round trip.
EDatabaseError::EDatabaseError(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

TField::TField(const QString& name, TFieldType type, int size)
    : m_name(name)
    , m_type(type)
    , m_size(size)
{
}

TField::~TField() = default;

bool TField::IsNull() const
{
    return Value().isNull();
}

namespace {

// Decides whether a value converts by arithmetic or has to be parsed as text. Bool counts as a
// number, so true reads as 1.
bool isNumeric(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Text is read in the C locale: stored data must not change meaning with the operator's locale.
// Its grouping comma is refused too: "1,250" is 1.25 to a Turkish operator, never 1250.
double textToFloat(const QString& fieldName, const QString& text)
{
    // Built once, on first use, and shared by every later call.
    static const QLocale cLocale = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(l.numberOptions() | QLocale::RejectGroupSeparator);
        return l;
    }();
    bool ok = false;
    const double v = cLocale.toDouble(text.trimmed(), &ok);
    if (!ok || text.contains(QChar(0))) // a NUL must not end the number early
        throw EDatabaseError(QStringLiteral("%1 alanındaki '%2' geçerli bir sayı değil")
                                 .arg(sdk::printableText(fieldName), sdk::printableText(text)));
    return v;
}

// QString::toInt stops at an embedded NUL; such text is no integer.
int plainInt(const QString& text, bool* ok)
{
    if (text.contains(QChar(0))) {
        *ok = false;
        return 0;
    }
    return text.trimmed().toInt(ok);
}

int roundToInt(const QString& fieldName, double v)
{
    const double r = std::round(v); // half away from zero
    // Written as a negated range test so that NaN, which fails every comparison, raises too. The
    // test follows the rounding: 2147483647.4 becomes 2147483647 and passes, 2147483647.5 becomes
    // 2147483648 and raises.
    if (!(r >= double(std::numeric_limits<int>::min())
            && r <= double(std::numeric_limits<int>::max())))
        throw EDatabaseError(QStringLiteral("%1 alanındaki %2 tamsayı aralığında değil")
                                 .arg(fieldName, QString::number(v)));
    return int(r);
}

} // namespace

// Either points `ref` at the dataset's own value (returning nothing) or returns a copy.
QVariant TField::valueOrRef(const QVariant*& ref) const
{
    // A null ref sends the caller to the returned copy, which covers field classes that lend
    // nothing as well as a missing current record.
    ref = currentValueRef();
    return ref ? QVariant() : Value();
}

double TField::AsFloat() const
{
    const QVariant* ref;
    // The copy must stay a local of this method: v may refer to it until the conversion is done.
    const QVariant copy = valueOrRef(ref);
    const QVariant& v = ref ? *ref : copy;
    if (v.typeId() == QMetaType::Double) // the common case, without the conversion machinery
        return *static_cast<const double*>(v.constData());
    if (v.isNull())
        return 0;
    if (isNumeric(v))
        return v.toDouble();
    return textToFloat(m_name, v.toString());
}

int TField::AsInteger() const
{
    const QVariant* ref;
    const QVariant copy = valueOrRef(ref);
    const QVariant& v = ref ? *ref : copy;
    if (v.isNull())
        return 0;
    // These types always fit an int. Wider ones go through roundToInt below, so 5000000000 raises
    // instead of wrapping.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return v.toInt();
    default:
        break;
    }
    if (isNumeric(v))
        return roundToInt(m_name, v.toDouble());
    bool ok = false;
    // Whole numbers such as "42" parse directly. "12.5" fails here, is read as a float and rounds
    // to 13.
    const int i = plainInt(v.toString(), &ok);
    if (ok)
        return i;
    return roundToInt(m_name, textToFloat(m_name, v.toString()));
}

QString TField::AsString() const
{
    const QVariant* ref;
    const QVariant copy = valueOrRef(ref);
    const QVariant& v = ref ? *ref : copy;
    if (v.typeId() == QMetaType::QString)
        return *static_cast<const QString*>(v.constData());
    if (v.isNull())
        return QString();
    // The shortest digits that read back as the same double, so 18.5 gives "18.5" with no trailing
    // noise.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return v.toString();
}

TDataSet::~TDataSet() = default;

TField& TDataSet::FieldByName(const QString& name)
{
    if (TField* f = FindField(name))
        return *f;
    throw EDatabaseError(QStringLiteral("Alan bulunamadı: %1").arg(sdk::printableText(name)));
}

void TDataSet::EnableControls()
{
    // A surplus call is ignored; a negative count would swallow the next DisableControls.
    if (m_disableCount > 0)
        --m_disableCount;
}

// A field that knows only its dataset and column position, so one TField reference follows the
// cursor from record to record. The position stays right because columns are only ever appended.
class TMemDataSet::MemField : public TField {
public:
    MemField(TMemDataSet* owner, int index, const QString& name, TFieldType type, int size)
        : TField(name, type, size)
        , m_owner(owner)
        , m_index(index)
    {
    }
    QVariant Value() const override
    {
        const QVariant* v = m_owner->currentValueRef(m_index);
        return v ? *v : QVariant();
    }

protected:
    const QVariant* currentValueRef() const override { return m_owner->currentValueRef(m_index); }

private:
    TMemDataSet* m_owner;
    int m_index;
};

// Defined here rather than in the header because the vector of unique_ptr needs the complete
// MemField type.
TMemDataSet::TMemDataSet() = default;

TField& TMemDataSet::Fields(int index)
{
    // An index out of range raises std::out_of_range, not EDatabaseError; a negative one turns
    // into a huge size_t and does the same.
    return *m_fields.at(size_t(index));
}
TMemDataSet::~TMemDataSet() = default;

TField& TMemDataSet::AddField(const QString& name, TFieldType type, int size)
{
    if (m_active)
        throw EDatabaseError(QStringLiteral("Açık veri kümesine alan eklenemez: %1").arg(name));
    if (name.isEmpty() || FindField(name))
        throw EDatabaseError(QStringLiteral("Alan adı geçersiz veya kullanılmış: %1").arg(name));
    m_fields.push_back(std::make_unique<MemField>(this, int(m_fields.size()), name, type, size));
    // Rows outlive Close, so existing ones get a null for the new column. This keeps every row as
    // long as m_fields, which cell lookups by column rely on.
    for (QVariantList& row : m_rows)
        row.append(QVariant());
    // The reference stays valid when more fields are added, since the vector moves pointers and
    // not the fields.
    return *m_fields.back();
}

void TMemDataSet::Open()
{
    // Must be set first, because First raises on a closed dataset.
    m_active = true;
    First();
}

void TMemDataSet::Close()
{
    m_active = false;
    m_recNo = -1;
    m_eof = true;
}

QVariant TMemDataSet::coerce(const TField& field, const QVariant& value) const
{
    if (value.isNull())
        return QVariant();
    switch (field.DataType()) {
    case ftString: {
        QString s = value.typeId() == QMetaType::Double
            ? QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest)
            : value.toString();
        // Size counts UTF-16 units. With size 3, "ab" followed by an emoji has its high surrogate
        // at index 2, so the text is cut to "ab".
        if (field.Size() > 0 && s.size() > field.Size()) {
            // Never keep half of a character outside the BMP: it would reach the printer as
            // text that no encoding can carry.
            const bool splitsPair = s.at(field.Size() - 1).isHighSurrogate();
            s.truncate(field.Size() - (splitsPair ? 1 : 0));
        }
        return s;
    }
    case ftInteger: {
        if (isNumeric(value))
            return roundToInt(field.FieldName(), value.toDouble());
        bool ok = false;
        const int i = plainInt(value.toString(), &ok);
        return ok ? i
                  : roundToInt(field.FieldName(), textToFloat(field.FieldName(), value.toString()));
    }
    // Stored as a double in either case, which lets AsFloat take its direct path.
    case ftFloat:
        return isNumeric(value) ? value.toDouble()
                                : textToFloat(field.FieldName(), value.toString());
    }
    return QVariant();
}

void TMemDataSet::Append(const QVariantList& values)
{
    if (values.size() > qsizetype(m_fields.size()))
        throw EDatabaseError(QStringLiteral("Kayıtta alan sayısından fazla değer var"));
    QVariantList row;
    row.reserve(qsizetype(m_fields.size()));
    // The row is built apart from m_rows, so a value that fails to convert raises before anything
    // is added.
    for (size_t i = 0; i < m_fields.size(); ++i)
        row.append(
            qsizetype(i) < values.size() ? coerce(*m_fields[i], values[qsizetype(i)]) : QVariant());
    m_rows.append(row);
    // While closed, the cursor stays unset and Open later starts at the first record.
    if (m_active) {
        m_recNo = int(m_rows.size()) - 1;
        m_eof = false;
    }
}

void TMemDataSet::SetFieldValue(const QString& name, const QVariant& value)
{
    TField& f = FieldByName(name);
    if (!m_active || m_recNo < 0 || m_recNo >= m_rows.size())
        throw EDatabaseError(QStringLiteral("Geçerli kayıt yok"));
    // Finds the column by the field's address, as TField does not expose its position.
    const int index = int(std::find_if(m_fields.begin(), m_fields.end(), [&](const auto& p) {
        return p.get() == &f;
    }) - m_fields.begin());
    m_rows[m_recNo][index] = coerce(f, value);
}

void TMemDataSet::ClearRecords()
{
    m_rows.clear();
    // Without this reset the cursor would point past the emptied rows.
    m_recNo = -1;
    m_eof = true;
}

int TMemDataSet::RecordCount() const
{
    return m_active ? int(m_rows.size()) : 0;
}

void TMemDataSet::First()
{
    if (!m_active)
        throw EDatabaseError(QStringLiteral("Veri kümesi kapalı"));
    m_recNo = m_rows.isEmpty() ? -1 : 0;
    m_eof = m_rows.isEmpty();
}

void TMemDataSet::Next()
{
    if (!m_active)
        throw EDatabaseError(QStringLiteral("Veri kümesi kapalı"));
    if (m_eof)
        return;
    // With two records, First gives 0, Next gives 1, and another Next sets m_eof with m_recNo
    // still 1. Fields then go on reading the last record, so a loop has to test Eof before it
    // reads.
    if (m_recNo + 1 < m_rows.size())
        ++m_recNo;
    else
        m_eof = true; // stays on the last record, as a cursor does
}

bool TMemDataSet::Eof() const
{
    // A closed dataset counts as finished, so a loop on Eof ends at once.
    return !m_active || m_eof;
}

int TMemDataSet::RecNo() const
{
    return m_active ? m_recNo : -1;
}

void TMemDataSet::SetRecNo(int recNo)
{
    if (!m_active || recNo < 0 || recNo >= m_rows.size())
        throw EDatabaseError(QStringLiteral("Kayıt numarası geçersiz: %1").arg(recNo));
    m_recNo = recNo;
    // Moving back onto a record after the end lets the walk resume from there.
    m_eof = false;
}

QVariant TMemDataSet::ValueAt(int recNo, int fieldIndex) const
{
    if (recNo < 0 || recNo >= m_rows.size() || fieldIndex < 0 || fieldIndex >= int(m_fields.size()))
        return QVariant();
    return m_rows[recNo][fieldIndex];
}

const QVariant* TMemDataSet::currentValueRef(int fieldIndex) const
{
    if (!m_active || m_recNo < 0)
        return nullptr;
    // Points into the row storage itself, so it holds only until the rows are changed.
    return &m_rows.at(m_recNo).at(fieldIndex);
}

TField* TMemDataSet::FindField(const QString& name)
{
    // AddField checks names through this too, so two columns cannot differ in letter case alone.
    for (const auto& f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}
