#include "gui/application.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

#include "gui/modal.h"
#include "gui/qt_clipboard.h"
#include "platform/clipboard/clipboard.h"
#include "platform/vcl/vcl.h"

namespace lorvane::gui {

void InstallLookAndFeel() { QApplication::setFont(QFont("Liberation Sans", 8)); }

void InstallSystemClipboard() { clipboard::SetBackend(std::make_unique<QtClipboardBackend>()); }

void InstallMessageHooks() {
  vcl::Application::MessageBox = [](const std::string& text, const std::string& caption) {
    Modal::Current().Message(nullptr, QString::fromStdString(text), QString::fromStdString(caption));
  };
  vcl::Application::ShowException = [](const std::string& message) {
    Modal::Current().Error(nullptr, QString::fromStdString(message));
  };
}

namespace {

// A signal handler may only write to a descriptor; the event loop reads it.
int terminationPipe[2] = {-1, -1};

void Signalled(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
}

}  // namespace

void OnTermination(QObject* context, std::function<void()> handler) {
  if (terminationPipe[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, terminationPipe) != 0) return;
  }
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
    char bytes[16];
    while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
    }
    handler();
  });
  struct sigaction action = {};
  action.sa_handler = Signalled;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
}

}  // namespace lorvane::gui
