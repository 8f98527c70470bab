// The virtual printer's request handling: any sequence of frames, decoded as its server decodes
// them and run on its device model. Whatever arrives, every reply must be a well-formed
// response text and the state must survive its own state file (save, then load gives it back).
#include "emulator/model.h"
#include "emulator/state.h"
#include "sdk/protocol.h"

#include <QHash>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_printer: %s\n", what);
        std::abort();
    }
}

// True when an equal state went through its JSON form earlier in this run; else remembers it.
// Inputs share their first requests, so most states recur. The key only spreads the states
// out: equality is the state's own, field by field. Bounded: forgotten wholesale when full.
bool alreadyChecked(const emulator::DeviceState& s)
{
    static QHash<quint64, QList<emulator::DeviceState>> seen;
    static int count = 0;
    constexpr int kMaxRemembered = 50000;
    const quint64 key = quint64(s.lastDocument) * 1000003u + quint64(s.lastZ) * 10007u
        + quint64(s.day.receipts) * 101u + quint64(s.day.cash + s.day.card)
        + quint64(s.document ? s.document->items.size() * 7 + s.document->payments.size() : 0)
        + quint64(s.products.size()) * 131071u;
    QList<emulator::DeviceState>& bucket = seen[key];
    for (const emulator::DeviceState& other : bucket)
        if (other == s)
            return true;
    if (count >= kMaxRemembered) {
        seen.clear();
        count = 0;
    }
    seen[key].append(s);
    ++count;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    emulator::PrinterModel model;
    model.setClock([] { return QDateTime(QDate(2026, 12, 14), QTime(13, 0), Qt::UTC); });
    sdk::FrameReader reader;
    reader.feed(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    sdk::Frame frame;
    int requests = 0;
    std::optional<emulator::DeviceState> checked; // the last state that came through its JSON
    while (reader.next(frame) && requests < 64) {
        if (frame.kind == sdk::FrameKind::Hello) {
            sdk::decodeHello(frame.payload);
            continue;
        }
        if (frame.kind != sdk::FrameKind::Request)
            continue;
        const auto request = sdk::decodeRequest(frame.payload);
        if (!request)
            continue;
        ++requests;
        const emulator::Reply r = model.execute(*request);
        require(!r.text.isEmpty(), "empty response text");
        if (r.accepted) {
            require(r.code == 0 && r.text.startsWith(u'0'), "accepted reply not led by 0");
        } else {
            require(r.code != 0, "refusal without a code");
            require(r.text.startsWith(QStringLiteral("1|%1|").arg(r.code)),
                "refusal text not \"1|code|reason\"");
        }
        // A state equal to one already taken through its JSON form comes through it alike (the
        // JSON is made from nothing else): each state reached is taken through once per run.
        if (checked && *checked == model.state())
            continue;
        checked = model.state();
        if (alreadyChecked(model.state()))
            continue;
        QString error;
        const auto reloaded = emulator::DeviceState::fromJson(model.state().toJson(), &error);
        require(reloaded.has_value(), "state does not load from its own JSON");
        require(*reloaded == model.state(), "state changes through its own JSON");
    }
    return 0;
}
