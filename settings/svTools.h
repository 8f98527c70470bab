#pragma once
// The settings accessor: one INI-format file beside the executable, read and written through
// one shared object. Every call goes to the file; nothing is cached.
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// The accessor's operations; section first, key second.
class TBaseReaderWriter {
public:
    TBaseReaderWriter() = default;
    virtual ~TBaseReaderWriter() = default;
    TBaseReaderWriter(const TBaseReaderWriter&) = delete;
    TBaseReaderWriter& operator=(const TBaseReaderWriter&) = delete;

    // The key's value without surrounding blanks and one pair of enclosing quotes, at most
    // 2047 characters; Def when the file, section or key is missing.
    virtual QString ReadString(const QString& grpName, const QString& itemName, const QString& Def)
        = 0;
    // Decimal, "$hex" or "0xhex" (32 bits); Def when empty or not a whole number.
    virtual int ReadInteger(const QString& grpName, const QString& itemName, int Def) = 0;
    // ReadInteger with Def as 0 or 1; true when not 0.
    virtual bool ReadBool(const QString& grpName, const QString& itemName, bool Def) = 0;
    // Clears Strings and fills it with the key names of section grpName in file order.
    virtual void ReadSections(const QString& grpName, QStringList& Strings) = 0;
    // Stores the value at once: creates the file, section and key as needed, replaces an
    // existing value in place. Raises ESettingsWriteError or ESettingsValueError.
    virtual void WriteString(const QString& grpName, const QString& itemName, const QString& Value)
        = 0;
    // Decimal text.
    virtual void WriteInteger(const QString& grpName, const QString& itemName, int Value) = 0;
    // "1" or "0".
    virtual void WriteBool(const QString& grpName, const QString& itemName, bool Value) = 0;
};

// The file could not be written; what() is "Unable to write to <full path>" in UTF-8.
class ESettingsWriteError : public std::runtime_error {
public:
    explicit ESettingsWriteError(const QString& fileName);
};

// A section, key or value that cannot be stored as given (a line break, a NUL, a name that would
// read back as something else, or a letter the file's 8-bit encoding lacks). Raised before the
// file is touched.
class ESettingsValueError : public std::invalid_argument {
public:
    explicit ESettingsValueError(const QString& message);
};

namespace settings {

// What TIniReaderWriter does with the file's bytes, apart from reading and replacing the file.
// The value of a key (Def when there is none), as ReadString gives it.
QString readValue(
    const QByteArray& bytes, const QString& grpName, const QString& itemName, const QString& Def);
// The keys of a section, in file order, as ReadSections gives them.
QStringList readKeys(const QByteArray& bytes, const QString& grpName);
// The file with the key set to Value (a new file when there are no bytes), in the file's own
// encoding and line breaks; raises ESettingsValueError as WriteString does.
QByteArray withValue(const std::optional<QByteArray>& bytes, const QString& grpName,
    const QString& itemName, const QString& Value);

} // namespace settings

class TIniReaderWriter : public TBaseReaderWriter {
public:
    // Neither creates nor reads the file.
    explicit TIniReaderWriter(const QString& FIniFileName);
    ~TIniReaderWriter() override;

    QString ReadString(
        const QString& grpName, const QString& itemName, const QString& Def) override;
    int ReadInteger(const QString& grpName, const QString& itemName, int Def) override;
    bool ReadBool(const QString& grpName, const QString& itemName, bool Def) override;
    void ReadSections(const QString& grpName, QStringList& Strings) override;
    void WriteString(
        const QString& grpName, const QString& itemName, const QString& Value) override;
    void WriteInteger(const QString& grpName, const QString& itemName, int Value) override;
    void WriteBool(const QString& grpName, const QString& itemName, bool Value) override;

    // The full path given to the constructor.
    QString FileName() const { return FIniFile; }

private:
    QString FIniFile;
};

// The shared accessor on BaseDir() + "Selvane.Dat", created on the first call and released at
// program exit. Never null; callers never delete it.
TBaseReaderWriter* ReaderWriter();

// The directory of the running executable, always ending with '/'.
QString BaseDir();

// The folder installed programs share for Selvane.Dat.
inline constexpr const char* SystemSettingsDir = "/etc/nivra/";

// Where Selvane.Dat is read and written: beside the executable (a portable build, as always),
// unless no settings file lies there and the executable is installed (its folder is under /usr/
// or not writable): then SystemSettingsDir. Ends with '/'.
QString SettingsDirFor(const QString& exeDir);
QString SettingsDir();
