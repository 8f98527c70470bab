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

// A hash over every part of the state a request can change, so that states that differ land in
// different buckets (a weak key made buckets of thousands of states late in a run, each compared
// field by field on every request).
quint64 stateKey(const emulator::DeviceState& s)
{
    QtPrivate::QHashCombine combine;
    size_t h = qHash(s.lastDocument);
    h = combine(h, s.lastZ);
    h = combine(h, s.vatRates);
    for (const emulator::Department& d : s.departments)
        h = combine(h, qHashMulti(0, d.defined, d.name, d.vatNo, d.price, d.weighable));
    for (auto it = s.products.cbegin(); it != s.products.cend(); ++it)
        h = combine(h, qHashMulti(0, it.key(), it->name, it->deptId, it->price, it->barcode));
    h = combine(h, s.logo);
    h = combine(h, qHashMulti(0, s.day.receipts, s.day.voids, s.day.cash, s.day.card,
                       s.day.firstDocument, s.day.lastDocument));
    if (s.document) {
        h = combine(h, s.document->number);
        for (const emulator::SaleItem& i : s.document->items)
            h = combine(h, qHashMulti(0, i.name, i.deptId, i.quantity, i.unitPrice, i.amount));
        for (const emulator::Payment& p : s.document->payments)
            h = combine(h, qHashMulti(0, p.type, p.amount));
    }
    h = combine(h, s.zReports.size());
    h = combine(h, s.exchanges.size());
    return h;
}

// True when an equal state went through its JSON form earlier in this run; else remembers it.
// Inputs share their first requests, so most states recur. The key only spreads the states
// out: equality is the state's own, field by field. Bounded: forgotten wholesale when full.
bool alreadyChecked(const emulator::DeviceState& s)
{
    static QHash<quint64, QList<emulator::DeviceState>> seen;
    static int count = 0;
    constexpr int kMaxRemembered = 50000;
    QList<emulator::DeviceState>& bucket = seen[stateKey(s)];
    for (const emulator::DeviceState& other : bucket)
        if (other == s)
            return true;
    if (count >= kMaxRemembered) {
        seen.clear();
        count = 0;
    }
    seen[stateKey(s)].append(s);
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
    quint64 checkedRevision = model.revision(); // the factory state needs no check per input
    bool checkedOnce = false;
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
        // JSON is made from nothing else): each state reached is taken through once per run. A
        // request that left the state as it was (a query, a refusal) has nothing new to check.
        if (checkedOnce && model.revision() == checkedRevision)
            continue;
        checkedOnce = true;
        checkedRevision = model.revision();
        if (alreadyChecked(model.state()))
            continue;
        QString error;
        const auto reloaded = emulator::DeviceState::fromJson(model.state().toJson(), &error);
        require(reloaded.has_value(), "state does not load from its own JSON");
        require(*reloaded == model.state(), "state changes through its own JSON");
    }
    return 0;
}
