#include "svTools.h"

#include "inifile.h"
#include "keys.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <cstring>
#include <memory>
#include <optional>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace settings;

namespace {

#ifdef Q_OS_UNIX
// A file we create, whatever the umask; an existing file keeps its own mode (takeOwnership).
constexpr mode_t kNewFileMode = 0600;
#endif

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
// read: a pipe or a device in the file's place would block or never end.
std::optional<QByteArray> readFile(const QString& fileName)
{
#ifdef Q_OS_UNIX
    // Opened without waiting (a pipe would block the open itself) and checked on the open file,
    // so there is one lookup of the name and no window between the check and the read.
    const int fd
        = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(got + 4096); // the file grew since fstat
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    return bytes;
#else
    if (!QFileInfo(fileName).isFile())
        return std::nullopt;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
#endif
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

bool isAsciiBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

QByteArrayView trimmedAscii(QByteArrayView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isAsciiBlank(s[b]))
        ++b;
    while (e > b && isAsciiBlank(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

// Eight bytes at a time: the whole file is tested once instead of line by line.
bool isAscii(QByteArrayView s)
{
    const char* p = s.data();
    const char* const end = p + s.size();
    quint64 bits = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        bits |= word;
    }
    for (; p < end; ++p)
        bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ULL) == 0;
}

QStringView unquoteView(QStringView v)
{
    return unquote(v);
}

// Key lookup straight on the bytes of a UTF-8 file, the kind of file we write: one pass, and
// nothing is decoded but a line that is not plain ASCII and the value found. Gives the same
// answer as decoding the file and reading its lines (IniLineReader); a line with other than
// ASCII takes exactly that way. Returns false when the bytes are not UTF-8; found tells
// whether the key was there, and value receives its unquoted text.
bool findInUtf8(
    QByteArrayView bytes, const QString& grpName, const QString& key, bool& found, QString& value)
{
    found = false;
    if (bytes.size() >= 2
        && ((bytes[0] == '\xFF' && bytes[1] == '\xFE')
            || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return false;
    if (bytes.size() >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF')
        bytes = bytes.sliced(3);
    const bool allAscii = isAscii(bytes);
    if (!allAscii && !bytes.isValidUtf8())
        return false;

    bool inside = false;
    qsizetype pos = 0;
    const qsizetype n = bytes.size();
    while (pos < n) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? n : lf;
        const qsizetype contentEnd = (lf > pos && bytes[lf - 1] == '\r') ? lf - 1 : end;
        const QByteArrayView line = bytes.sliced(pos, contentEnd - pos);
        pos = lf < 0 ? n : lf + 1;

        bool ascii = allAscii;
        for (char c : allAscii ? QByteArrayView() : line) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (!ascii) {
            // Unicode blanks and case rules: the decoded line, read as the general way does.
            QStringDecoder utf8(QStringConverter::Utf8,
                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            const QString text = utf8(line);
            IniLineReader reader(text);
            IniLine l;
            if (!reader.next(l))
                continue;
            if (l.kind == IniLine::Section) {
                if (inside)
                    return true;
                inside = sameName(l.name, grpName);
            } else if (inside && l.kind == IniLine::Key && sameName(l.name, key)) {
                found = true;
                value = unquoteView(l.value).toString();
                return true;
            }
            continue;
        }

        const QByteArrayView content = trimmedAscii(line);
        if (content.isEmpty() || content.front() == ';' || content.front() == '#')
            continue;
        if (content.front() == '[') {
            const qsizetype close = content.indexOf(']');
            if (close > 0) {
                if (inside)
                    return true;
                inside = QStringView(grpName).compare(
                             QLatin1StringView(trimmedAscii(content.sliced(1, close - 1))),
                             Qt::CaseInsensitive)
                    == 0;
                continue;
            }
        }
        if (!inside)
            continue;
        const qsizetype eq = content.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArrayView name = trimmedAscii(content.first(eq));
        if (name.isEmpty()
            || QStringView(key).compare(QLatin1StringView(name), Qt::CaseInsensitive) != 0)
            continue;
        QByteArrayView v = trimmedAscii(content.sliced(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.sliced(1, v.size() - 2);
        found = true;
        value = QString::fromLatin1(v);
        return true;
    }
    return true;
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

QString settings::readValue(
    const QByteArray& bytes, const QString& grpName, const QString& itemName, const QString& Def)
{
    // Like the profile functions, a default loses its trailing blanks.
    QString result = Def;
    while (!result.isEmpty() && result.back().isSpace())
        result.chop(1);
    const QString key = itemName.trimmed();
    bool found = false;
    QString value;
    if (findInUtf8(bytes, grpName.trimmed(), key, found, value)) {
        if (found)
            result = std::move(value);
        return truncated(std::move(result));
    }
    const IniText ini = decodeIni(bytes);
    forEachKey(ini.text, grpName.trimmed(), [&](const IniLine& line) {
        if (!sameName(line.name, key))
            return true;
        result = unquote(line.value).toString();
        return false;
    });
    return truncated(std::move(result));
}

QStringList settings::readKeys(const QByteArray& bytes, const QString& grpName)
{
    QStringList keys;
    const IniText ini = decodeIni(bytes);
    forEachKey(ini.text, grpName.trimmed(), [&](const IniLine& line) {
        keys.append(line.name.toString());
        return true;
    });
    return keys;
}

QByteArray settings::withValue(const std::optional<QByteArray>& bytes, const QString& grpName,
    const QString& itemName, const QString& Value)
{
    checkWritable(grpName, itemName, Value);
    IniText ini;
    if (bytes)
        ini = decodeIni(*bytes);
    if (!canEncode(ini.encoding, grpName) || !canEncode(ini.encoding, itemName)
        || !canEncode(ini.encoding, Value))
        throw ESettingsValueError(
            QStringLiteral("Ayar dosyası windows-1254 kodlamasında; bu değer o kodlamada "
                           "yazılamaz: ")
            + where(grpName, itemName));
    setValue(ini, grpName, itemName, Value);
    return encodeIni(ini);
}

QString TIniReaderWriter::ReadString(
    const QString& grpName, const QString& itemName, const QString& Def)
{
    // A file that is missing or cannot be read has no keys: the default is the answer.
    return readValue(readFile(FIniFile).value_or(QByteArray()), grpName, itemName, Def);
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
    if (const auto bytes = readFile(FIniFile))
        Strings = readKeys(*bytes, grpName);
}

void TIniReaderWriter::WriteString(
    const QString& grpName, const QString& itemName, const QString& Value)
{
    // A bad name or value is refused before the file is looked at.
    checkWritable(grpName, itemName, Value);

    std::optional<QByteArray> old;
    const bool existed = QFileInfo::exists(FIniFile);
    if (existed) {
        old = readFile(FIniFile);
        if (!old)
            throw ESettingsWriteError(FIniFile);
    }
    const QByteArray bytes = withValue(old, grpName, itemName, Value);

    // A temporary file beside the old one, synced and renamed over it: a crash leaves either
    // the old file or the new one, never half of one.
    QSaveFile out(FIniFile);
    if (!out.open(QIODevice::WriteOnly))
        throw ESettingsWriteError(FIniFile);
#ifdef Q_OS_UNIX
    if (existed) {
        const auto old = ownershipOf(FIniFile);
        if (!old || !takeOwnership(out.handle(), *old)) {
            out.cancelWriting();
            throw ESettingsWriteError(FIniFile);
        }
    } else if (::fchmod(out.handle(), kNewFileMode) != 0) {
        // A new file may come to hold the database password: only its owner reads it.
        out.cancelWriting();
        throw ESettingsWriteError(FIniFile);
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
