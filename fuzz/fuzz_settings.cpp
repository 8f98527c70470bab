// The settings file reader over arbitrary bytes: UTF-8, UTF-16 with either mark, windows-1254
// or none of them. A settings file is edited by hand and may hold anything; reading it must never
// crash, and a write must read back and keep the file's encoding.
#include "settings/inifile.h"
#include "settings/keys.h"
#include "settings/svTools.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_settings: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // A file is rewritten byte for byte where nobody asked for a change.
    const settings::IniText ini = settings::decodeIni(bytes);
    require(settings::encodeIni(ini) == bytes, "decode/encode does not give the bytes back");

    // Lines tile the text with no gap and no overlap.
    settings::IniLineReader reader(ini.text);
    settings::IniLine line;
    qsizetype pos = 0;
    QString firstSection, firstKey;
    bool haveSection = false, inFirst = false;
    while (reader.next(line)) {
        require(line.begin == pos && line.contentEnd <= line.end && line.begin <= line.contentEnd,
            "line bounds out of order");
        require(line.end > line.begin, "empty line read");
        pos = line.end;
        if (line.kind == settings::IniLine::Section) {
            // The first section may have an empty name ("[]"); it is still the first.
            inFirst = !haveSection;
            if (inFirst)
                firstSection = line.name.toString();
            haveSection = true;
        } else if (line.kind == settings::IniLine::Key) {
            require(!line.name.isEmpty(), "key without a name");
            if (inFirst && firstKey.isEmpty())
                firstKey = line.name.toString();
            settings::parseIniInteger(settings::unquote(line.value), 0);
        }
    }
    require(pos == ini.text.size(), "lines do not cover the text");

    // What the settings accessor makes of these bytes as a file's content. Reading and replacing
    // the file itself does not depend on the bytes and has its own tests; the system calls it
    // costs would be most of each input's time.
    const QString section = haveSection ? firstSection : QString(settings::SectionHuginFP300);
    const QString key = firstKey.isEmpty() ? QString(settings::KeyIpPort) : firstKey;
    const QString read = settings::readValue(bytes, section, key, QString());
    require(read.size() <= 2047, "value longer than 2047");
    settings::parseIniInteger(read, 1);
    settings::parseIniInteger(
        settings::readValue(bytes, settings::SectionHuginFP300, settings::KeyIpPort, QString()),
        4444);
    const QStringList names = settings::readKeys(bytes, section);
    if (!firstKey.isEmpty())
        require(names.contains(firstKey), "first key missing from its section's list");

    // A value written reads back, and the file keeps its encoding.
    const QString value = QStringLiteral("değer 1");
    try {
        const QByteArray written = settings::withValue(bytes, section, key, value);
        require(settings::readValue(written, section, key, QString()) == value,
            "written value reads back wrong");
        const settings::IniText after = settings::decodeIni(written);
        const bool utf8 = ini.encoding == settings::Encoding::Utf8
            || ini.encoding == settings::Encoding::Windows1254;
        require(after.encoding == ini.encoding || (utf8 && bytes.isEmpty()),
            "write changed the file's encoding");
    } catch (const ESettingsValueError&) {
        // A name that would read back as another one is refused before the file is touched.
    }
    return 0;
}
