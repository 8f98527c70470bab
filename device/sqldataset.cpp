/*
 * Presents a borrowed QSqlQuery as a dataset with a current row. The query's own cursor is the
 * only position kept: First and Next move it, Eof tests it, and fields handed out by FindField
 * read through it. A field obtained once therefore follows the cursor from row to row, and moving
 * the query elsewhere moves the dataset too.
 */
#include "sqldataset.h"

#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>

class TSqlQueryDataSet::QueryField : public TField {
public:
    QueryField(QSqlQuery* query, int index, const QString& name, TFieldType type)
        : TField(name, type, 0)
        , m_query(query)
        , m_index(index)
    {
    }
    QVariant Value() const override
    {
        return m_query->isValid() ? m_query->value(m_index) : QVariant();
    }

private:
    QSqlQuery* m_query;
    int m_index;
};

namespace {

// Booleans count as integers, and types not listed, such as dates, are treated as strings.
TFieldType kindOf(const QSqlField& f)
{
    switch (f.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return ftInteger;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    default:
        return ftString;
    }
}

} // namespace

TSqlQueryDataSet::TSqlQueryDataSet(QSqlQuery& query)
    : m_query(&query)
{
    // A query already moved past its start keeps its position. On an empty result first() fails
    // and Eof is true at once.
    if (Active() && m_query->at() == QSql::BeforeFirstRow)
        m_query->first();
}

// Defined here because destroying m_fields needs the complete QueryField, which the header only
// declares.
TSqlQueryDataSet::~TSqlQueryDataSet() = default;

bool TSqlQueryDataSet::Active() const
{
    return m_query->isActive() && m_query->isSelect();
}

int TSqlQueryDataSet::RecordCount() const
{
    if (!Active())
        return 0;
    if (m_query->driver() && m_query->driver()->hasFeature(QSqlDriver::QuerySize)
        && m_query->size() >= 0)
        return m_query->size();
    if (m_query->isForwardOnly())
        throw EDatabaseError(QStringLiteral("Yalnız ileri giden sorgunun kayıt sayısı okunamıyor"));
    // Count by going to the last row, then put the cursor back where it was.
    const int saved = m_query->at();
    // Rows count from 0: with five rows and the cursor on row 2, last() lands on 4, the count is
    // 5, and seek(2) restores the row.
    const int count = m_query->last() ? m_query->at() + 1 : 0;
    if (saved >= 0)
        m_query->seek(saved);
    else if (saved == QSql::AfterLastRow) {
        // The position after the end can't be sought by number, so it is reached by stepping past
        // the last row.
        if (m_query->last())
            m_query->next();
    } else
        m_query->seek(QSql::BeforeFirstRow);
    return count;
}

void TSqlQueryDataSet::First()
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Veri kümesi kapalı"));
    // Lets a forward-only query accept First while it is still on its first row, where the
    // constructor leaves it.
    if (m_query->at() == 0)
        return;
    if (m_query->isForwardOnly() && m_query->at() != QSql::BeforeFirstRow)
        throw EDatabaseError(QStringLiteral("Yalnız ileri giden sorgu başa dönemez"));
    m_query->first();
}

void TSqlQueryDataSet::Next()
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Veri kümesi kapalı"));
    if (m_query->isValid())
        m_query->next();
}

bool TSqlQueryDataSet::Eof() const
{
    return !Active() || !m_query->isValid();
}

TField* TSqlQueryDataSet::FindField(const QString& name)
{
    for (const auto& f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    const QSqlRecord rec = m_query->record();
    const int index = rec.indexOf(name);
    if (index < 0)
        return nullptr;
    // The unique_ptr keeps each field at a fixed address, so pointers returned earlier survive
    // growth of the vector. They belong to the dataset and die with it.
    m_fields.push_back(std::make_unique<QueryField>(
        m_query, index, rec.fieldName(index), kindOf(rec.field(index))));
    return m_fields.back().get();
}
