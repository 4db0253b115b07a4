#include "gui/single_instance.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace lorvane::gui {
namespace {

constexpr int kConnectMs = 1000, kAnswerMs = 5000;
constexpr char kTaken = 'k';  // the running instance's answer

}  // namespace

SingleInstance::SingleInstance(QString socketPath) : path_(std::move(socketPath)) {}

QString SingleInstance::DefaultSocketPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // Each display has its own clipboard, so its own watcher.
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"));
  for (QChar& c : display)
    if (!c.isLetterOrNumber() && c != '.') c = '_';
  return folder + "/lorvane" + (display.isEmpty() ? "" : "-" + display) + ".socket";
}

bool SingleInstance::HandOver(const QStringList& files) {
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(kConnectMs)) return false;
  QByteArray message;
  QDataStream out(&message, QIODevice::WriteOnly);
  out << files;
  socket.write(message);
  if (!socket.waitForBytesWritten(kAnswerMs)) return false;
  // Only an answer means the files were taken; a program that hangs does not count.
  while (socket.bytesAvailable() < 1)
    if (!socket.waitForReadyRead(kAnswerMs)) return false;
  char answer = 0;
  return socket.getChar(&answer) && answer == kTaken;
}

bool SingleInstance::Listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path_)) {
    // HandOver found nobody there: the socket is a dead program's.
    QLocalServer::removeServer(path_);
    if (!server_->listen(path_)) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Serve);
  return true;
}

void SingleInstance::Serve() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      QDataStream in(socket);
      QStringList files;
      in.startTransaction();
      in >> files;
      if (!in.commitTransaction()) return;  // the rest is still coming
      socket->putChar(kTaken);
      socket->flush();
      socket->disconnectFromServer();
      emit Activated(files);
    });
  }
}

}  // namespace lorvane::gui
