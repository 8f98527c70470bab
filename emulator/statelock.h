#pragma once
// Keeps a second virtual printer off the files one is using: two printers on one state would
// hand out the same document numbers and interleave their journals (settings::FileLock).
#include "settings/filelock.h"

namespace emulator {

class StateLock : public settings::FileLock {
public:
    StateLock()
        : FileLock(QStringLiteral(
            "%1 is in use by another virtual printer (%2; lock file %3): stop that one first"))
    {
    }
};

} // namespace emulator
