// The state file's record of each session's last exchange (see Exchange in state.h).
#include "state.h"

#include "sdk/codec.h"

namespace emulator {

QJsonArray exchangesToJson(const QList<Exchange>& exchanges)
{
    QJsonArray out;
    for (const Exchange& e : exchanges)
        out.append(QJsonObject { { "session", e.session }, { "owner", e.owner }, { "seq", e.seq },
            { "digest", QString::fromLatin1(e.digest.toHex()) },
            { "reply", QString::fromLatin1(e.reply.toBase64()) } });
    return out;
}

bool exchangesFromJson(const QJsonValue& v, QList<Exchange>* out, QString* error)
{
    out->clear();
    if (v.isUndefined())
        return true; // written before sessions were kept
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("exchanges: ") + why;
        return false;
    };
    if (!v.isArray() || v.toArray().size() > kKeptSessions)
        return fail(QStringLiteral("not a list of at most %1 entries").arg(kKeptSessions));
    for (const QJsonValue& item : v.toArray()) {
        const QJsonObject o = item.toObject();
        Exchange e;
        e.session = o["session"].toString();
        const double seq = o["seq"].toDouble(-2);
        if (e.session.isEmpty() || seq != int(seq) || seq < -1 || seq > 65535)
            return fail(QStringLiteral("an entry without a session or sequence number"));
        e.seq = int(seq);
        // Written before sessions had owners: kept, but no terminal resumes it.
        const QJsonValue owner = o["owner"];
        e.owner = owner.toString();
        if (!owner.isUndefined()
            && (!owner.isString()
                || (!e.owner.isEmpty()
                    && (e.owner.size() != 64
                        || QByteArray::fromHex(e.owner.toLatin1()).size() != 32))))
            return fail(QStringLiteral("an owner that is not a SHA-256 digest in session %1")
                            .arg(e.session));
        const QString digest = o["digest"].toString();
        const auto reply = QByteArray::fromBase64Encoding(
            o["reply"].toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        e.digest = QByteArray::fromHex(digest.toLatin1());
        if (!reply)
            return fail(QStringLiteral("a reply that is not base64"));
        e.reply = *reply;
        if (e.seq >= 0) {
            // What a repeat would be answered with must be exactly one frame for this request.
            const sdk::DecodeResult d = sdk::decodeFrame(e.reply);
            if (e.digest.size() != 32 || digest.size() != 64 || d.status != sdk::DecodeStatus::Frame
                || d.consumed != e.reply.size() || d.frame.seq != quint16(e.seq))
                return fail(QStringLiteral("a malformed exchange of session %1").arg(e.session));
        } else if (!e.digest.isEmpty() || !e.reply.isEmpty()) {
            return fail(QStringLiteral("a reply without a request in session %1").arg(e.session));
        }
        out->append(e);
    }
    return true;
}

} // namespace emulator
