#include "rig.h"

namespace rel {

std::unique_ptr<TMemDataSet> saleLines()
{
    auto q = emptySale();
    q->Append({ QStringLiteral("EKMEK"), 2.0, 7.5, 8 });
    q->Append({ QStringLiteral("DETERJAN"), 1.0, 120.0, 18 });
    q->Open();
    return q;
}

} // namespace rel
