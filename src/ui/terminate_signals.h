// The system's requests to end the window program (SIGINT and SIGTERM, Ctrl+C in a console on
// Windows) close the main window in order (worker stopped, port released) instead of killing the
// process mid-transfer. One file per system implements it; the build picks the one.
#pragma once

#include <QObject>
#include <functional>

namespace vid {

// From now on, each request runs close on context's thread, from its event loop. Call once, before
// the loop runs; the requests are caught for as long as context lives.
void CloseOnTerminateRequests(QObject* context, std::function<void()> close);

}  // namespace vid
