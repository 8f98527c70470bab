// The driver's readers of the printer's response texts: VAT rates and departments
// (LoadKDVList), logo lines (ReadLogoLines) and the department listing (KDVDepartmanlari).
// The input is the printer's answers, one per line, handed out in call order. A text the driver
// cannot read must end in a clear error, never a crash or a table that points nowhere.
#include "device/YNOKC.h"

#include "sdk/compactprinter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_responses: %s\n", what);
        std::abort();
    }
}

class ScriptedPrinter : public sdk::CompactPrinter {
public:
    explicit ScriptedPrinter(QStringList answers)
        : m_answers(std::move(answers))
    {
    }
    QString GetVATRate(int) override { return next(); }
    QString GetDepartment(int) override { return next(); }
    QString GetLogo(int) override { return next(); }

private:
    QString next()
    {
        if (m_answers.isEmpty())
            return QStringLiteral("1|21|Yazıcı hatası");
        return m_answers.takeFirst();
    }
    QStringList m_answers;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool once = [] {
        TYNOKCBase::setLocalAddressProvider([] { return QStringList { "127.0.0.1" }; });
        return true;
    }();
    (void)once;
    const QStringList answers
        = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(u'\n');

    {
        THuginFP300 driver(std::make_unique<ScriptedPrinter>(answers));
        driver.setConnected(true);
        try {
            driver.LoadKDVList();
            const TKDVList& t = driver.KDVList();
            require(t.Count() <= 9, "more VAT records than VAT rates");
            for (int i = 0; i < t.Count(); ++i) {
                const TKDV& r = *t.Items(i);
                require(r.ID >= 1 && r.ID <= 9, "VAT number out of range");
                require(r.DepartmanID >= 1 && r.DepartmanID <= 9, "department out of range");
            }
        } catch (const std::runtime_error& e) {
            require(QString::fromUtf8(e.what()).contains(QStringLiteral("geçerli bir tamsayı")),
                "unclear error from a malformed answer");
        }
    }
    {
        THuginFP300 driver(std::make_unique<ScriptedPrinter>(answers));
        driver.setConnected(true);
        QStringList lines { QStringLiteral("önceki") };
        require(driver.ReadLogoLines(lines), "reading logo lines failed");
        require(lines.size() <= 7 && lines.first() == QStringLiteral("önceki"),
            "logo lines list damaged");
    }
    {
        THuginFP300 driver(std::make_unique<ScriptedPrinter>(answers));
        driver.setConnected(true);
        QString s;
        require(driver.KDVDepartmanlari(s), "department listing failed");
        require(s.count(QStringLiteral("\r\n")) >= 8, "department listing lost a line");
    }
    return 0;
}
