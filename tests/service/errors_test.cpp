// The service's one error table against what a till developer reads: docs/service.md's table and
// the OpenAPI document.
#include "service/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace service;

namespace {

// An unopened file is recorded as a failure but still returns empty bytes: gtest's ASSERT macros
// need a void function, so EXPECT is used here. Callers must therefore stop on empty content
// themselves, as both tests do before comparing anything.
QByteArray readSource(const char* path)
{
    QFile f(QStringLiteral(NIVRA_SOURCE_DIR "/") + QLatin1String(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    return f.readAll();
}

} // namespace

TEST(ServiceErrors, TheDocumentsTableIsTheServicesTable)
{
    const QString doc = QString::fromUtf8(readSource("docs/service.md"));
    // The newline on both sides makes this match the whole heading line, so a deeper "### Errors"
    // is not taken for it.
    const qsizetype start = doc.indexOf(QStringLiteral("\n## Errors\n"));
    ASSERT_GE(start, 0);
    // The search resumes inside the word Errors, past the heading's own newline and hashes; from
    // start itself it would find the same heading again and the section would be empty.
    const qsizetype end = doc.indexOf(QStringLiteral("\n## "), start + 5);
    // Multiline mode lets the caret match at the start of every line. The table's header and
    // separator lines lack the backquoted code and three-digit status, so they are skipped. A row
    // with abc, 400 and no is listed as abc with (400, false).
    static const QRegularExpression row(QStringLiteral(R"(^\| `(\w+)` \| (\d{3}) \| (yes|no) \|)"),
        QRegularExpression::MultilineOption);
    QMap<QString, QPair<int, bool>> listed;
    for (auto it = row.globalMatch(doc.mid(start, end - start)); it.hasNext();) {
        const auto m = it.next();
        // Checked before the insert, because insert replaces an existing entry and a code
        // documented twice would go unnoticed.
        EXPECT_FALSE(listed.contains(m.captured(1))) << m.captured(1).toStdString();
        listed.insert(
            m.captured(1), { m.captured(2).toInt(), m.captured(3) == QLatin1String("yes") });
    }
    for (const ErrorRow& e : errorTable()) {
        SCOPED_TRACE(e.code);
        // Fatal, since value() on a missing code would yield (0, false) and the next two
        // comparisons would report a misleading mismatch.
        ASSERT_TRUE(listed.contains(QLatin1String(e.code)));
        EXPECT_EQ(listed.value(QLatin1String(e.code)).first, e.status);
        EXPECT_EQ(listed.value(QLatin1String(e.code)).second, e.printed);
        // Matched codes are taken out, so what remains after the loop is documented without being
        // in the service's table. A code repeated in errorTable() also fails, at its second
        // lookup.
        listed.remove(QLatin1String(e.code));
    }
    EXPECT_TRUE(listed.isEmpty()) << "documented but not the service's: "
                                  << QStringList(listed.keys()).join(u' ').toStdString();
}

// Each code is in the document's enumeration, and some operation answers it under its status.
TEST(ServiceErrors, TheOpenApiDocumentAnswersEachCodeUnderItsStatus)
{
    // Malformed JSON gives a null document, whose object is empty, so the assertion below stops on
    // a parse error as well as on an unread file.
    const QJsonObject api = QJsonDocument::fromJson(readSource("service/openapi.json")).object();
    ASSERT_FALSE(api.isEmpty());
    const QJsonObject components = api.value(QStringLiteral("components")).toObject();
    QSet<QString> enumerated;
    for (const QJsonValue& v : components.value(QStringLiteral("schemas"))
                                   .toObject()
                                   .value(QStringLiteral("ErrorCode"))
                                   .toObject()
                                   .value(QStringLiteral("enum"))
                                   .toArray())
        enumerated.insert(v.toString());
    // Which codes a response's examples show.
    const QJsonObject responses = components.value(QStringLiteral("responses")).toObject();
    auto codesOf = [&](const QJsonObject& response) {
        QSet<QString> codes;
        QJsonObject r = response;
        const QString ref = r.value(QStringLiteral("$ref")).toString();
        // A response may be written in place or refer to a shared one. Only the last segment of
        // the reference counts: "#/components/responses/Busy" is looked up as Busy, and an unknown
        // name gives an empty object and so no codes.
        if (!ref.isEmpty())
            r = responses.value(ref.section(u'/', -1)).toObject();
        const QJsonObject examples = r.value(QStringLiteral("content"))
                                         .toObject()
                                         .value(QStringLiteral("application/json"))
                                         .toObject()
                                         .value(QStringLiteral("examples"))
                                         .toObject();
        for (const QJsonValue& e : examples)
            codes.insert(e.toObject()
                             .value(QStringLiteral("value"))
                             .toObject()
                             .value(QStringLiteral("error"))
                             .toString());
        return codes;
    };
    // Code to the statuses it is shown under. One code may appear under several; the table's
    // status has to be among them.
    QMap<QString, QSet<int>> answered;
    const QJsonObject paths = api.value(QStringLiteral("paths")).toObject();
    for (const QJsonValue& path : paths)
        for (const QJsonValue& operation : path.toObject()) {
            // A path member that is not an object, such as a shared parameters array, converts to
            // an empty object and adds nothing.
            const QJsonObject byStatus
                = operation.toObject().value(QStringLiteral("responses")).toObject();
            for (auto it = byStatus.begin(); it != byStatus.end(); ++it)
                for (const QString& code : codesOf(it.value().toObject()))
                    answered[code].insert(it.key().toInt());
        }
    for (const ErrorRow& e : errorTable()) {
        SCOPED_TRACE(e.code);
        EXPECT_TRUE(enumerated.contains(QLatin1String(e.code)));
        // A code no operation shows gets an empty set here, so it fails with an empty list of
        // statuses.
        EXPECT_TRUE(answered.value(QLatin1String(e.code)).contains(e.status))
            << "statuses it is answered under: "
            << QStringList([&] {
                   QStringList l;
                   for (int s : answered.value(QLatin1String(e.code)))
                       l.append(QString::number(s));
                   return l;
               }())
                   .join(u' ')
                   .toStdString();
        enumerated.remove(QLatin1String(e.code));
    }
    EXPECT_TRUE(enumerated.isEmpty()) << "in the document but not the service's";
}
