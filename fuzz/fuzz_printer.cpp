// The virtual printer's request handling: any sequence of frames, decoded as its server decodes
// them and run on its device model. Whatever arrives, every reply must be a well-formed
// response text and the state must survive its own state file (save, then load gives it back).
#include "emulator/model.h"
#include "emulator/state.h"
#include "sdk/protocol.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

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

// 64-bit digests of a state, every field of every part, and of one Z report: two with one
// digest are taken as equal. A collision would only skip one check (about one in 2^64 a pair); in
// exchange the memos hold digests, not states, and nothing is compared field by field.
void addTotals(size_t& h, const emulator::DayTotals& d)
{
    QtPrivate::QHashCombine combine;
    for (auto it = d.byVat.cbegin(); it != d.byVat.cend(); ++it)
        h = combine(h, qHashMulti(0, it.key(), it->rate, it->gross, it->tax));
    h = combine(h,
        qHashMulti(0, d.byVat.size(), d.receipts, d.voids, d.cash, d.card, d.firstDocument,
            d.lastDocument));
}

size_t reportDigest(const emulator::ZReport& z)
{
    size_t h = qHashMulti(0, z.number, z.document, z.at.toMSecsSinceEpoch(), z.at.isValid());
    addTotals(h, z.totals);
    return h;
}

quint64 stateDigest(const emulator::DeviceState& s)
{
    QtPrivate::QHashCombine combine;
    size_t h = qHash(s.serial);
    auto add = [&](const auto&... v) { h = combine(h, qHashMulti(0, v...)); };
    add(s.vatRates, s.logo, s.lastZ, s.lastDocument, s.journalBytes);
    for (const emulator::Department& d : s.departments)
        add(d.defined, d.name, d.vatNo, d.price, d.weighable);
    for (auto it = s.products.cbegin(); it != s.products.cend(); ++it)
        add(it.key(), it->name, it->deptId, it->price, it->weighable, it->barcode, it->subCatId);
    add(s.departments.size(), s.products.size());
    addTotals(h, s.day);
    add(s.document.has_value());
    if (s.document) {
        add(s.document->number, s.document->started.toMSecsSinceEpoch(),
            s.document->started.isValid());
        for (const emulator::SaleItem& i : s.document->items)
            add(i.productId, i.name, i.deptId, i.vatNo, i.rate, i.quantity, i.unitPrice, i.amount);
        for (const emulator::Payment& p : s.document->payments)
            add(p.type, p.amount);
        add(s.document->items.size(), s.document->payments.size());
    }
    for (const emulator::ZReport& z : s.zReports)
        add(reportDigest(z));
    for (const emulator::Exchange& e : s.exchanges)
        add(e.session, e.seq, e.digest, e.reply);
    add(s.zReports.size(), s.exchanges.size());
    return h;
}

// A set of digests, forgotten wholesale when full.
class Memo {
public:
    // True when `digest` was seen before; else remembers it.
    bool seen(quint64 digest)
    {
        if (m_digests.contains(digest))
            return true;
        if (m_digests.size() >= kMaxRemembered)
            m_digests.clear();
        m_digests.insert(digest);
        return false;
    }

private:
    static constexpr qsizetype kMaxRemembered = 1'000'000;
    QSet<quint64> m_digests;
};

void requireRoundTrip(const emulator::DeviceState& s)
{
    QString error;
    const auto reloaded = emulator::DeviceState::fromJson(s.toJson(), &error);
    require(reloaded.has_value(), "state does not load from its own JSON");
    require(*reloaded == s, "state changes through its own JSON");
}

// The state taken through its JSON form, once per state reached in the run. The Z report
// history only grows, and each report is written and read on its own, so a state goes through
// with only the reports no earlier state took through: a history of dozens of reports, copied
// into JSON and back after every request, was most of a run's time. Each input's last state
// still goes through whole.
void checkState(const emulator::DeviceState& s)
{
    static Memo states;
    static Memo reports;
    if (states.seen(stateDigest(s)))
        return;
    emulator::DeviceState part = s;
    part.zReports.removeIf(
        [](const emulator::ZReport& z) { return reports.seen(reportDigest(z)); });
    requireRoundTrip(part);
}

void checkWholeState(const emulator::DeviceState& s)
{
    static Memo wholes;
    if (!wholes.seen(stateDigest(s)))
        requireRoundTrip(s);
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
        // A request that left the state as it was (a query, a refusal) has nothing new to check.
        if (checkedOnce && model.revision() == checkedRevision)
            continue;
        checkedOnce = true;
        checkedRevision = model.revision();
        checkState(model.state());
    }
    if (checkedOnce)
        checkWholeState(model.state());
    return 0;
}
