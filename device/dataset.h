#pragma once
// The dataset interface the driver reads sale lines through, and an in-memory dataset.
// A POS program can also hand in a database query (sqldataset.h) or its own implementation.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>
#include <stdexcept>
#include <vector>

// Raised by datasets and fields: a missing field, a closed dataset, a value that does not convert.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

enum TFieldType { ftString, ftInteger, ftFloat };

// One column of a dataset, read at the dataset's current record.
class TField {
public:
    TField(const QString& name, TFieldType type, int size);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    QString FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    // Longest text a string field keeps; 0 means no limit.
    int Size() const { return m_size; }

    // The raw value at the current record; null when there is none.
    virtual QVariant Value() const = 0;
    bool IsNull() const;
    // Conversions: null reads as 0 or empty text; text that is no number raises EDatabaseError.
    double AsFloat() const;
    // Floating-point values are rounded half away from zero; out-of-range values raise.
    int AsInteger() const;
    QString AsString() const;

protected:
    // The stored value at the current record when the dataset can lend it without a copy
    // (null when there is no current record or nothing to lend); conversions prefer it.
    virtual const QVariant* currentValueRef() const { return nullptr; }

private:
    QVariant valueOrRef(const QVariant*& ref) const;
    QString m_name;
    TFieldType m_type;
    int m_size;
};

// What the driver needs of a dataset: open test, count, a forward walk and fields by name.
class TDataSet {
public:
    virtual ~TDataSet();

    virtual bool Active() const = 0;
    bool IsOpen() const { return Active(); }
    virtual int RecordCount() const = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    // True on an empty dataset and after Next has left the last record.
    virtual bool Eof() const = 0;

    // The field of that name (case-insensitive), or null.
    virtual TField* FindField(const QString& name) = 0;
    // As FindField, but raises EDatabaseError "Alan bulunamadı: NAME" when there is none.
    TField& FieldByName(const QString& name);

    // Nested: attached views stop following the cursor until every disable is matched.
    void DisableControls() { ++m_disableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

private:
    int m_disableCount = 0;
};

// Rows held in memory; fields are declared (name, kind, size) while the dataset is closed.
class TMemDataSet : public TDataSet {
public:
    TMemDataSet();
    ~TMemDataSet() override;

    // Raises EDatabaseError when the dataset is open or the name is taken.
    TField& AddField(const QString& name, TFieldType type, int size = 0);
    int FieldCount() const { return int(m_fields.size()); }
    TField& Fields(int index);

    // Opening puts the cursor on the first record; closing keeps the rows.
    void Open();
    void Close();
    bool Active() const override { return m_active; }

    // Appends a record (values in field order, missing ones null) and moves onto it.
    // Values are converted to the field's kind; texts are cut to the field's size.
    void Append(const QVariantList& values);
    // Replaces one value of the current record.
    void SetFieldValue(const QString& name, const QVariant& value);
    void ClearRecords();

    int RecordCount() const override;
    void First() override;
    void Next() override;
    bool Eof() const override;
    // Current record, from 0; -1 when there is none.
    int RecNo() const;
    void SetRecNo(int recNo);
    // Any stored value, whether or not the dataset is open (for views).
    QVariant ValueAt(int recNo, int fieldIndex) const;

    TField* FindField(const QString& name) override;

private:
    class MemField;
    QVariant coerce(const TField& field, const QVariant& value) const;
    const QVariant* currentValueRef(int fieldIndex) const;

    std::vector<std::unique_ptr<MemField>> m_fields;
    QVector<QVariantList> m_rows;
    bool m_active = false;
    bool m_eof = true;
    int m_recNo = -1;
};
