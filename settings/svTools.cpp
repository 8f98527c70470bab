#include "svTools.h"

#include "inifile.h"
#include "keys.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>
#include <optional>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace settings;

namespace {

// What GetPrivateProfileString fits into Delphi's 2048-character buffer.
constexpr qsizetype kMaxValue = 2047;

QString truncated(QString s)
{
    if (s.size() > kMaxValue) {
        s.truncate(kMaxValue);
        if (s.back().isHighSurrogate())
            s.chop(1);
    }
    return s;
}

// The file's bytes, or nothing when it is missing or cannot be read. Only regular files are
// opened: a pipe or a device in the file's place would block or never end.
std::optional<QByteArray> readFile(const QString& fileName)
{
    if (!QFileInfo(fileName).isFile())
        return std::nullopt;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Calls f for each key line of the first section named grpName; f returns false to stop.
template <typename F> void forEachKey(QStringView text, QStringView grpName, F f)
{
    IniLineReader reader(text);
    IniLine line;
    bool inside = false;
    while (reader.next(line)) {
        if (line.kind == IniLine::Section) {
            if (inside)
                return;
            inside = sameName(line.name, grpName);
        } else if (inside && line.kind == IniLine::Key && !f(line)) {
            return;
        }
    }
}

// Makes control characters visible in an error text.
QString printable(const QString& s)
{
    QString out;
    for (QChar c : s) {
        if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\0')
            out += QStringLiteral("\\0");
        else
            out += c;
    }
    return out;
}

QString where(const QString& grpName, const QString& itemName)
{
    return u'[' + printable(grpName) + QStringLiteral("] ") + printable(itemName);
}

bool hasLineBreakOrNul(const QString& s)
{
    return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(u'\0'));
}

// Refuses what would not read back as the same section, key and value.
void checkWritable(const QString& grpName, const QString& itemName, const QString& value)
{
    if (hasLineBreakOrNul(grpName) || hasLineBreakOrNul(itemName) || hasLineBreakOrNul(value))
        throw ESettingsValueError(QStringLiteral("Ayar satır sonu veya NUL karakteri içeremez: ")
            + where(grpName, itemName));
    const QString sec = grpName.trimmed(), key = itemName.trimmed();
    const bool badSection = sec.isEmpty() || sec.contains(u']');
    const bool badKey = key.isEmpty() || key.contains(u'=') || key.front() == u'['
        || key.front() == u';' || key.front() == u'#';
    if (badSection || badKey)
        throw ESettingsValueError(QStringLiteral("Geçersiz ayar adı: ") + where(grpName, itemName));
}

QString lineBreakOf(const IniText& ini)
{
    const qsizetype lf = ini.text.indexOf(u'\n');
    if (lf >= 0)
        return (lf > 0 && ini.text[lf - 1] == u'\r') ? QStringLiteral("\r\n")
                                                     : QStringLiteral("\n");
    // A file from Windows (UTF-16, ANSI) gets Windows line breaks; ours gets the platform's.
    const bool windows = ini.encoding == Encoding::Utf16LE || ini.encoding == Encoding::Utf16BE
        || ini.encoding == Encoding::Windows1254;
    return windows ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// Puts key=value into the text: replaces the first such key of the first such section in place,
// else adds it after the section's last key line, else adds the section at the end.
void setValue(IniText& ini, const QString& grpName, const QString& itemName, const QString& value)
{
    const QString nl = lineBreakOf(ini);
    const QString key = itemName.trimmed();
    QString& text = ini.text;

    IniLineReader reader(text);
    IniLine line;
    bool inside = false;
    qsizetype insertAt = -1;
    while (reader.next(line)) {
        if (line.kind == IniLine::Section) {
            if (inside)
                break;
            if (sameName(line.name, grpName.trimmed())) {
                inside = true;
                insertAt = line.end;
            }
        } else if (inside && line.kind == IniLine::Key) {
            if (sameName(line.name, key)) {
                // Keep the name as typed in the file; only the value changes.
                const QString newLine = line.name.toString() + u'=' + value;
                text.replace(line.begin, line.contentEnd - line.begin, newLine);
                return;
            }
            insertAt = line.end;
        }
    }

    if (insertAt >= 0) {
        // The line we append to may be the last one, without a break of its own.
        QString add = key + u'=' + value + nl;
        if (insertAt > 0 && text[insertAt - 1] != u'\n')
            add.prepend(nl);
        text.insert(insertAt, add);
        return;
    }
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += nl;
    text += u'[' + grpName.trimmed() + u']' + nl + key + u'=' + value + nl;
}

// The owner, group and exact mode of the file being replaced, so that the new file can take them.
#ifdef Q_OS_UNIX
struct FileOwnership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

std::optional<FileOwnership> ownershipOf(const QString& fileName)
{
    // stat follows a symbolic link, as QSaveFile does: the link's target is what gets replaced.
    struct stat st { };
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return std::nullopt;
    return FileOwnership { st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777) };
}

// Gives the replacement file (still the temporary one) the old file's owner, group and mode.
// QSaveFile alone makes the writer the owner and derives the mode from what the writer may do,
// so a write by root would hand an operator's file to root (unreadable to them at 0600/0660)
// and turn a read-only 0444 into 0644. Returns false when the mode cannot be set.
bool takeOwnership(int fd, const FileOwnership& old)
{
    if (fd < 0)
        return false;
    // Only root may give a file away; anyone may set a group they belong to. Whatever cannot be
    // kept stays the writer's, as a write of a new file would make it.
    if (::fchown(fd, old.uid, old.gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.gid);
    // After chown, which may clear set-id bits.
    return ::fchmod(fd, old.mode) == 0;
}
#endif

} // namespace

ESettingsWriteError::ESettingsWriteError(const QString& fileName)
    : std::runtime_error(QStringLiteral("Unable to write to %1").arg(fileName).toStdString())
{
}

ESettingsValueError::ESettingsValueError(const QString& message)
    : std::invalid_argument(message.toStdString())
{
}

TIniReaderWriter::TIniReaderWriter(const QString& FIniFileName)
    : FIniFile(FIniFileName)
{
}

TIniReaderWriter::~TIniReaderWriter() = default;

QString TIniReaderWriter::ReadString(
    const QString& grpName, const QString& itemName, const QString& Def)
{
    // Like the profile functions, a default loses its trailing blanks.
    QString result = Def;
    while (!result.isEmpty() && result.back().isSpace())
        result.chop(1);
    if (const auto bytes = readFile(FIniFile)) {
        const IniText ini = decodeIni(*bytes);
        const QString key = itemName.trimmed();
        forEachKey(ini.text, grpName.trimmed(), [&](const IniLine& line) {
            if (!sameName(line.name, key))
                return true;
            result = unquote(line.value).toString();
            return false;
        });
    }
    return truncated(std::move(result));
}

int TIniReaderWriter::ReadInteger(const QString& grpName, const QString& itemName, int Def)
{
    return parseIniInteger(ReadString(grpName, itemName, QString()), Def);
}

bool TIniReaderWriter::ReadBool(const QString& grpName, const QString& itemName, bool Def)
{
    return ReadInteger(grpName, itemName, Def ? 1 : 0) != 0;
}

void TIniReaderWriter::ReadSections(const QString& grpName, QStringList& Strings)
{
    Strings.clear();
    if (const auto bytes = readFile(FIniFile)) {
        const IniText ini = decodeIni(*bytes);
        forEachKey(ini.text, grpName.trimmed(), [&](const IniLine& line) {
            Strings.append(line.name.toString());
            return true;
        });
    }
}

void TIniReaderWriter::WriteString(
    const QString& grpName, const QString& itemName, const QString& Value)
{
    checkWritable(grpName, itemName, Value);

    IniText ini;
    const bool existed = QFileInfo::exists(FIniFile);
    if (existed) {
        const auto bytes = readFile(FIniFile);
        if (!bytes)
            throw ESettingsWriteError(FIniFile);
        ini = decodeIni(*bytes);
    }
    if (!canEncode(ini.encoding, grpName) || !canEncode(ini.encoding, itemName)
        || !canEncode(ini.encoding, Value))
        throw ESettingsValueError(
            QStringLiteral("Ayar dosyası windows-1254 kodlamasında; bu değer o kodlamada "
                           "yazılamaz: ")
            + where(grpName, itemName));
    setValue(ini, grpName, itemName, Value);

    // A temporary file beside the old one, synced and renamed over it: a crash leaves either
    // the old file or the new one, never half of one.
    QSaveFile out(FIniFile);
    const QByteArray bytes = encodeIni(ini);
    if (!out.open(QIODevice::WriteOnly))
        throw ESettingsWriteError(FIniFile);
#ifdef Q_OS_UNIX
    if (existed) {
        const auto old = ownershipOf(FIniFile);
        if (!old || !takeOwnership(out.handle(), *old)) {
            out.cancelWriting();
            throw ESettingsWriteError(FIniFile);
        }
    }
#endif
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw ESettingsWriteError(FIniFile);
}

void TIniReaderWriter::WriteInteger(const QString& grpName, const QString& itemName, int Value)
{
    WriteString(grpName, itemName, QString::number(Value));
}

void TIniReaderWriter::WriteBool(const QString& grpName, const QString& itemName, bool Value)
{
    WriteString(grpName, itemName, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

TBaseReaderWriter* ReaderWriter()
{
    // Created on first use, released at exit with the other statics.
    static const std::unique_ptr<TBaseReaderWriter> FReaderWriter
        = std::make_unique<TIniReaderWriter>(SettingsDir() + FileName);
    return FReaderWriter.get();
}

QString BaseDir()
{
    QString dir = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString SettingsDirFor(const QString& exeDir)
{
    QString dir = exeDir;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    if (QFileInfo::exists(dir + FileName))
        return dir;
    // An installed program must not write its settings among the system's executables, even
    // when run as root, who may write there.
    const bool installed = dir.startsWith(QLatin1String("/usr/")) || !QFileInfo(dir).isWritable();
    return installed ? QString::fromLatin1(SystemSettingsDir) : dir;
}

QString SettingsDir()
{
    return SettingsDirFor(BaseDir());
}
