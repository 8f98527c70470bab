// The virtual printer's request handling: any sequence of frames, decoded as its server decodes
// them and run on its device model. Whatever arrives, every reply must be a well-formed
// response text and the state must survive its own state file (save, then load gives it back).
#include "model.h"
#include "protocol.h"
#include "state.h"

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
        // A state equal to one already seen through its JSON form would come through it alike
        // (the JSON is made from nothing else): only a changed state is taken through again.
        if (checked && *checked == model.state())
            continue;
        QString error;
        const auto reloaded = emulator::DeviceState::fromJson(model.state().toJson(), &error);
        require(reloaded.has_value(), "state does not load from its own JSON");
        require(*reloaded == model.state(), "state changes through its own JSON");
        checked = model.state();
    }
    return 0;
}
