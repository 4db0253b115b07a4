// The window program as a user starts it: help and version on the terminal,
// files given as arguments, a second start handing over to the first, and
// SIGTERM (a logout) keeping the session's settings.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest/QTest>
#include <fstream>

#include "gui/gui_fixture.h"
#include "platform/registry/registry.h"
#include "utils/RealMeta.h"

namespace lorvane::gui::test {
namespace {

namespace fs = std::filesystem;

const QString kProgram = LORVANE_BINARY_DIR "/src/gui/lorvane";

class ProgramTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
  }
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(home_.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / ".config").string()));
    env.insert("LORVANE_SETTINGS", QString::fromStdString((home_ / "settings.ini").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_ / "run").string()));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
  }
  // Runs the program to its end; its exit code and standard output.
  std::pair<int, QString> Run(const QStringList& args) const {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(kProgram, args);
    if (!process.waitForFinished(20000)) {
      process.kill();
      process.waitForFinished();
      return {-1, "(did not end)"};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
  }
};

TEST_F(ProgramTest, HelpAndVersionAnswerOnTheTerminal) {
  const auto [helpCode, help] = Run({"--help"});
  EXPECT_EQ(helpCode, 0);
  EXPECT_TRUE(help.startsWith("Usage: lorvane [FILE...]")) << help.toStdString();
  const auto [versionCode, version] = Run({"--version"});
  EXPECT_EQ(versionCode, 0);
  EXPECT_EQ(version.toStdString(), std::string("lorvane ") + LORVANE_VERSION + "\n");
  EXPECT_EQ(Run({"--no-such-option"}).first, 2);
}

TEST_F(ProgramTest, ASecondStartHandsItsFileToTheFirstAndEnds) {
  const fs::path picture = home_ / "fig.emf";
  {
    TRealMetafile file(nullptr);
    vcl::TMetafile source(MakePicture());
    file.Assign(&source);
    ASSERT_TRUE(file.SaveToFile(picture.string()));
  }
  QProcess first;
  first.setProcessEnvironment(Environment());
  first.start(kProgram, {});
  ASSERT_TRUE(first.waitForStarted());
  const bool listening = QTest::qWaitFor([&] { return fs::exists(home_ / "run" / "lorvane.socket"); }, 20000);
  ASSERT_TRUE(listening) << first.readAllStandardError().toStdString();

  QProcess second;
  second.setProcessEnvironment(Environment());
  second.setWorkingDirectory(QString::fromStdString(home_.string()));
  second.start(kProgram, {"fig.emf"});  // relative to the second's folder
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);

  first.terminate();  // SIGTERM, as at a logout
  ASSERT_TRUE(first.waitForFinished(20000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  registry::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Tamsel\\Lorvane", false)) << "the session's settings were stored";
  EXPECT_EQ(reg.ReadString("FileIn"), picture.string()) << "the file went to the first's Files page";
}

}  // namespace
}  // namespace lorvane::gui::test
