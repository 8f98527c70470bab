#pragma once
// A database query seen as a dataset, so sale lines can come straight from a SELECT.
#include "dataset.h"

#include <QSqlQuery>

class TSqlQueryDataSet : public TDataSet {
public:
    // Borrows an executed query, which must outlive this object. Puts the cursor on the first
    // row as an opened dataset does. A forward-only query can be walked once; counting its rows
    // needs a driver that reports the result size.
    explicit TSqlQueryDataSet(QSqlQuery& query);
    ~TSqlQueryDataSet() override;

    bool Active() const override;
    int RecordCount() const override;
    void First() override;
    void Next() override;
    bool Eof() const override;
    TField* FindField(const QString& name) override;

private:
    class QueryField;
    QSqlQuery* m_query;
    std::vector<std::unique_ptr<QueryField>> m_fields;
};
