// The window program.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "gui/application.h"
#include "gui/f_main.h"
#include "gui/modal.h"
#include "gui/single_instance.h"

namespace {

// With LORVANE_EXIT_AFTER_FIRST_PAINT set, the program prints how long it
// took from entering main to the main window's first paint, then quits: what
// the start-up benchmark measures.
class FirstPaintProbe : public QObject {
 public:
  FirstPaintProbe(QWidget& window, const QElapsedTimer& clock) : window_(window), clock_(clock) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Paint && !done_) {
      done_ = true;
      std::printf("first paint after %lld ms\n", static_cast<long long>(clock_.elapsed()));
      std::fflush(stdout);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }

 private:
  QWidget& window_;
  const QElapsedTimer& clock_;
  bool done_ = false;
};

const char kUsage[] =
    "Usage: lorvane [FILE...]\n"
    "\n"
    "The Lorvane window program: it watches the clipboard and saves each new\n"
    "picture as WMF, EMF, EPS, PDF or TeX, converts metafiles in batches and\n"
    "edits the TeX templates. Files given here are put on the Files page, ready\n"
    "to convert. When Lorvane is already running, that window comes to the\n"
    "front (with the files) and this start ends.\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "      --version  show the version and end\n"
    "\n"
    "Settings: ~/.config/lorvane/settings.ini ($LORVANE_SETTINGS overrides).\n"
    "For scripts, lorvane-convert converts from the command line.\n";

// Help and version need no display, so they are answered before Qt starts.
bool AnsweredOnTheTerminal(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return true;
    }
    if (arg == "--version") {
      std::printf("lorvane %s\n", LORVANE_VERSION);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  if (AnsweredOnTheTerminal(argc, argv)) return 0;
  QApplication app(argc, argv);  // takes Qt's own options (-display, -platform, ...)
  QStringList files;
  bool optionsEnd = false;
  for (const QString& arg : QApplication::arguments().mid(1)) {
    if (!optionsEnd && arg == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && arg.startsWith('-') && arg.size() > 1) {
      std::fprintf(stderr, "lorvane: unknown option %s (see lorvane --help)\n", qPrintable(arg));
      return 2;
    } else {
      // absolute, since a running instance may have another working folder
      files << QFileInfo(arg).absoluteFilePath();
    }
  }
  lorvane::gui::SingleInstance instance;
  if (instance.HandOver(files)) return 0;
  QApplication::setApplicationName("Lorvane");
  QApplication::setWindowIcon(QIcon(":/lorvane.svg"));
  lorvane::gui::InstallLookAndFeel();
  lorvane::gui::InstallMessageHooks();
  lorvane::gui::InstallSystemClipboard();
  std::unique_ptr<lorvane::gui::TMainForm> mainForm;
  try {
    mainForm = std::make_unique<lorvane::gui::TMainForm>();
  } catch (const std::exception& e) {
    // Without printers (or any other failure to build the window) the
    // program says why and ends.
    lorvane::gui::Modal::Current().Error(nullptr, QString::fromStdString(e.what()));
    return 0;
  }
  std::unique_ptr<FirstPaintProbe> probe;
  if (std::getenv("LORVANE_EXIT_AFTER_FIRST_PAINT")) probe = std::make_unique<FirstPaintProbe>(*mainForm, clock);
  lorvane::gui::TMainForm& window = *mainForm;
  if (instance.Listen()) {
    QObject::connect(&instance, &lorvane::gui::SingleInstance::Activated, &window, [&window](const QStringList& handed) {
      window.TakeFiles(handed);
      window.showNormal();
      window.raise();
      window.activateWindow();
    });
  } else {
    std::fprintf(stderr, "lorvane: cannot listen on %s; a later start will not find this one\n",
                 qPrintable(instance.SocketPath()));
  }
  // A logout or kill ends the program the way closing its window does.
  lorvane::gui::OnTermination(&window, [&window] {
    window.close();
    QCoreApplication::quit();
  });
  window.show();
  window.TakeFiles(files);
  return app.exec();
}
