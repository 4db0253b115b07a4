// The system clipboard as the clipboard layer's backend. Metafile pictures
// that Linux programs offer (office suites, Wine, drawing programs) come in as
// CF_ENHMETAFILE and CF_METAFILEPICT in the order offered; what we put on the
// clipboard is offered under the names those programs read.
#pragma once

#include <QObject>

#include "platform/clipboard/clipboard.h"

class QMimeData;

namespace lorvane::gui {

class QtClipboardBackend : public QObject, public clipboard::Backend {
  Q_OBJECT
 public:
  QtClipboardBackend();
  std::vector<clipboard::ClipFormat> Formats() override;
  void Publish(std::vector<clipboard::ClipFormat> formats) override;

  // The formats a set of MIME data stands for, in its order (exposed for tests).
  static std::vector<clipboard::ClipFormat> FormatsOf(const QMimeData& mime);
  static QMimeData* MimeDataOf(const std::vector<clipboard::ClipFormat>& formats);
};

// Marks the clipboard changes the program makes itself (the engine window's
// Copy) while it lives, so that the watcher does not offer to save them.
class OwnClipboardChange {
 public:
  OwnClipboardChange() { ++depth_; }
  ~OwnClipboardChange() { --depth_; }
  OwnClipboardChange(const OwnClipboardChange&) = delete;
  OwnClipboardChange& operator=(const OwnClipboardChange&) = delete;
  static bool Active() { return depth_ > 0; }

 private:
  static inline int depth_ = 0;
};

}  // namespace lorvane::gui
