// Start-up of the window program, shared by main() and the tests: the system
// clipboard backend and the application's message and error hooks.
#pragma once

#include <functional>

class QObject;

namespace lorvane::gui {

// The program's look: every window uses one small sans-serif font, the
// metric twin of the 8-point dialog font the windows were laid out for.
void InstallLookAndFeel();
// Routes vcl's message box and error display through the modal seam.
void InstallMessageHooks();
// Makes the system clipboard (through Qt) the clipboard's backend. Needs a
// QApplication.
void InstallSystemClipboard();
// Runs `handler` on the event loop when the process is asked to end
// (SIGTERM at a logout, SIGHUP, SIGINT), instead of dying with the session's
// changes unsaved. Lives as long as `context`.
void OnTermination(QObject* context, std::function<void()> handler);

}  // namespace lorvane::gui
