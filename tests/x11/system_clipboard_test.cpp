// A picture copied to the system clipboard by another program is previewed
// and auto-saved by the window program (needs an X server: run under xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>

#include "gui/application.h"
#include "gui/f_main.h"
#include "gui/gui_fixture.h"
#include "platform/gdi/gdi.h"
#include "utils/RealMeta.h"

namespace {

namespace fs = std::filesystem;

QApplication& App() {
  static int argc = 1;
  static char name[] = "system-clipboard-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

fs::path MakeEmfFile(const fs::path& dir) {
  RECT frame{0, 0, 5000, 2500};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  Ellipse(dc, 0, 0, 150, 80);
  vcl::TMetafile picture(CloseEnhMetaFile(dc));
  TRealMetafile file(nullptr);
  file.Assign(&picture);
  fs::path path = dir / "copied.emf";
  file.SaveToFile(path.string());
  return path;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

TEST(SystemClipboard, APictureFromAnotherProgramIsPreviewedAndSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  const lorvane::gui::test::PrivateHome privateHome;
  const fs::path& home = privateHome.Path();
  App();
  lorvane::gui::InstallMessageHooks();
  lorvane::gui::InstallSystemClipboard();

  lorvane::gui::TMainForm window;
  window.show();
  window.tcrSilent->setChecked(true);
  window.SelectOutputFormat("Emf");
  window.PageControl->setCurrentWidget(window.tClipboard);
  QApplication::processEvents();

  const fs::path source = MakeEmfFile(home);
  QProcess owner;
  owner.start(QString::fromStdString(CLIPBOARD_OWNER), {"image/x-emf", QString::fromStdString(source.string())});
  ASSERT_TRUE(owner.waitForReadyRead(10000)) << "the clipboard owner did not start";

  const fs::path saved = home / "Desktop" / "clip.emf";
  EXPECT_TRUE(WaitFor([&] { return fs::exists(saved); }, 10000)) << "no auto-save";
  EXPECT_TRUE(WaitFor([&] { return window.tcpSize->text() == "EMF: 50.00mm x 25.00mm"; }, 5000))
      << window.tcpSize->text().toStdString();
  TRealMetafile check(nullptr);
  EXPECT_TRUE(check.LoadFromFile(saved.string()));
  EXPECT_EQ(check.GetMMWidth(), 5000);

  owner.kill();
  owner.waitForFinished();
}

}  // namespace
