#include "gui/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <cstring>

#include "platform/gdi/wmf/wmf_records.h"
#include "utils/RealMeta.h"

namespace lorvane::gui {
namespace {

// MIME names under which programs exchange metafiles, most common first.
const QStringList kEmfTypes = {
    "image/x-emf", "image/emf", "application/x-emf", "application/emf",
    "application/x-openoffice-emf;windows_formatname=\"Image EMF\"",
    "application/x-qt-windows-mime;value=\"Enhanced Metafile\""};
const QStringList kWmfTypes = {
    "image/x-wmf", "image/wmf", "application/x-wmf", "application/wmf", "windows/metafile",
    "application/x-openoffice-wmf;windows_formatname=\"Image WMF\"",
    "application/x-qt-windows-mime;value=\"MetaFilePict\""};

bool Matches(const QStringList& types, const QString& mime) {
  return std::any_of(types.begin(), types.end(), [&](const QString& t) { return mime.compare(t, Qt::CaseInsensitive) == 0; });
}

template <class T>
T ReadLE(const QByteArray& b, int offset) {
  T v{};
  std::memcpy(&v, b.constData() + offset, sizeof(T));
  return v;
}

// Programs put a WMF file on the clipboard, usually with its placeable
// header; the clipboard layer wants a METAFILEPICT in front of a plain WMF.
std::vector<BYTE> MetafilePictFromWmfFile(const QByteArray& file) {
  METAFILEPICT mfp{MM_ANISOTROPIC, 0, 0, 0};
  QByteArray wmf = file;
  if (file.size() > 22 && ReadLE<DWORD>(file, 0) == META_PLACEABLE_KEY) {
    METAPLACEABLE header;
    std::memcpy(&header, file.constData(), sizeof header);
    if (header.Inch > 0) {
      mfp.xExt = LONG((header.Right - header.Left) * 2540L / header.Inch);
      mfp.yExt = LONG((header.Bottom - header.Top) * 2540L / header.Inch);
    }
    wmf = file.mid(22);
  }
  std::vector<BYTE> out(sizeof mfp + std::size_t(wmf.size()));
  std::memcpy(out.data(), &mfp, sizeof mfp);
  std::memcpy(out.data() + sizeof mfp, wmf.constData(), std::size_t(wmf.size()));
  return out;
}

// The reverse: a placeable WMF file at 1440 units per inch from the picture's
// suggested size, which is how drawing programs read a pasted WMF.
QByteArray WmfFileFromMetafilePict(const std::vector<BYTE>& bytes) {
  if (bytes.size() < sizeof(METAFILEPICT)) return {};
  METAFILEPICT mfp;
  std::memcpy(&mfp, bytes.data(), sizeof mfp);
  METAPLACEABLE header{};
  header.Key = META_PLACEABLE_KEY;
  header.Right = SHORT(std::clamp<long>(long(mfp.xExt) * 1440 / 2540, 1, 32767));
  header.Bottom = SHORT(std::clamp<long>(long(mfp.yExt) * 1440 / 2540, 1, 32767));
  header.Inch = 1440;
  header.Checksum = TRealMetafile::PlaceableChecksum(header);
  QByteArray out(reinterpret_cast<const char*>(&header), sizeof header);
  out.append(reinterpret_cast<const char*>(bytes.data() + sizeof mfp), qsizetype(bytes.size() - sizeof mfp));
  return out;
}

}  // namespace

QtClipboardBackend::QtClipboardBackend() {
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { NotifyChanged(); });
}

std::vector<clipboard::ClipFormat> QtClipboardBackend::FormatsOf(const QMimeData& mime) {
  std::vector<clipboard::ClipFormat> out;
  auto have = [&](UINT f) { return std::any_of(out.begin(), out.end(), [f](const auto& c) { return c.format == f; }); };
  for (const QString& type : mime.formats()) {
    if (Matches(kEmfTypes, type) && !have(CF_ENHMETAFILE)) {
      QByteArray data = mime.data(type);
      out.push_back({CF_ENHMETAFILE, std::vector<BYTE>(data.begin(), data.end())});
    } else if (Matches(kWmfTypes, type) && !have(CF_METAFILEPICT)) {
      out.push_back({CF_METAFILEPICT, MetafilePictFromWmfFile(mime.data(type))});
    } else if (type == "text/plain" && !have(CF_TEXT)) {
      QByteArray text = mime.text().toUtf8();
      text.append('\0');
      out.push_back({CF_TEXT, std::vector<BYTE>(text.begin(), text.end())});
    }
  }
  return out;
}

QMimeData* QtClipboardBackend::MimeDataOf(const std::vector<clipboard::ClipFormat>& formats) {
  auto* mime = new QMimeData;
  for (const auto& f : formats) {
    if (f.format == CF_ENHMETAFILE) {
      QByteArray emf(reinterpret_cast<const char*>(f.bytes.data()), qsizetype(f.bytes.size()));
      mime->setData(kEmfTypes[0], emf);
      mime->setData(kEmfTypes[4], emf);
    } else if (f.format == CF_METAFILEPICT) {
      QByteArray wmf = WmfFileFromMetafilePict(f.bytes);
      mime->setData(kWmfTypes[0], wmf);
      mime->setData(kWmfTypes[5], wmf);
    } else if (f.format == CF_TEXT) {
      QByteArray text(reinterpret_cast<const char*>(f.bytes.data()), qsizetype(f.bytes.size()));
      mime->setText(QString::fromUtf8(text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'))));
    }
  }
  return mime;
}

std::vector<clipboard::ClipFormat> QtClipboardBackend::Formats() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  return mime ? FormatsOf(*mime) : std::vector<clipboard::ClipFormat>{};
}

void QtClipboardBackend::Publish(std::vector<clipboard::ClipFormat> formats) {
  QGuiApplication::clipboard()->setMimeData(MimeDataOf(formats));
}

}  // namespace lorvane::gui
