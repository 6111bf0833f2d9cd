// Ctrl+C and Ctrl+Break in the console the program was started from, and that console's closing:
// the system calls the handler on a thread of its own, which posts the close to the event loop.
#include <windows.h>

#include <QMetaObject>
#include <mutex>

#include "ui/terminate_signals.h"

namespace vid {
namespace {

std::mutex g_mutex;
QObject* g_context = nullptr;  // null once the context is gone
std::function<void()> g_close;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  std::lock_guard lock(g_mutex);
  if (!g_context) return FALSE;
  QMetaObject::invokeMethod(g_context, [] { g_close(); }, Qt::QueuedConnection);
  return TRUE;
}

}  // namespace

void CloseOnTerminateRequests(QObject* context, std::function<void()> close) {
  {
    std::lock_guard lock(g_mutex);
    g_context = context;
    g_close = std::move(close);
  }
  QObject::connect(context, &QObject::destroyed, [] {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    std::lock_guard lock(g_mutex);
    g_context = nullptr;
  });
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace vid
