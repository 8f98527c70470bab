#pragma once
// Runs one device command on a thread of its own while the operator's input to every window is
// blocked. The caller's event loop keeps running meanwhile, so the windows go on painting and the
// desktop does not take the program for hung; the caller still waits for the command's end.
#include <functional>

namespace app {

// Runs work on a new thread and returns when it has ended; an exception that work raised is
// raised again here. Mouse, keyboard and the window manager's close are dropped until then.
// The caller hands work everything it needs: work must not touch a widget.
void runOffGuiThread(const std::function<void()>& work);

} // namespace app
