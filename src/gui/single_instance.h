// One window program per user and display watches the clipboard: the first
// start listens on a local socket in the user's runtime folder, and a later
// start hands its files to that one, which comes to the front, and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace lorvane::gui {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString socketPath = DefaultSocketPath());
  // $XDG_RUNTIME_DIR/lorvane-DISPLAY.socket (Qt's runtime folder without it).
  static QString DefaultSocketPath();
  const QString& SocketPath() const { return path_; }

  // True when a running instance took the files (this start should end).
  bool HandOver(const QStringList& files);
  // Makes this the instance later starts hand over to; a socket left by a
  // program that is gone is replaced. False when it cannot listen.
  bool Listen();

 signals:
  // Another start handed over (its files, often none).
  void Activated(const QStringList& files);

 private:
  void Serve();
  QString path_;
  QLocalServer* server_ = nullptr;
};

}  // namespace lorvane::gui
