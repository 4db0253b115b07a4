// The window's settings a user can rely on: a damaged file is kept aside and
// told once, a damaged value keeps its default alone, a store that cannot be
// written is told, and changes are stored when made or when the session ends.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <csignal>
#include <fstream>

#include "gui/f_custom.h"
#include "gui/f_main.h"
#include "gui/gui_fixture.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/registry/registry.h"

namespace lorvane::gui::test {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "\\Software\\Tamsel\\Lorvane";

std::string StoredString(const std::string& name) {
  registry::TRegistry reg;
  if (!reg.OpenKey(kKey, false)) return "(no key)";
  return reg.ReadString(name);
}

class SettingsTest : public GuiTest {
 protected:
  fs::path File() const { return home_ / "settings.ini"; }
  void Store(std::initializer_list<std::pair<const char*, const char*>> values) {
    registry::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    for (const auto& [name, value] : values) reg.WriteString(name, value);
  }
  std::unique_ptr<TMainForm> Open() {
    auto window = std::make_unique<TMainForm>();
    window->show();
    QApplication::processEvents();  // the window tells what it found once it is up
    return window;
  }
};

TEST_F(SettingsTest, ADamagedFileIsKeptAsideAndToldOnce) {
  Store({{"SaveClipboardName", "/kept/fig3"}});
  { std::ofstream(File(), std::ios::app) << std::string(300, '\x07') << "\n"; }
  const std::string damaged = ReadText(File());
  {
    auto w = Open();
    ASSERT_EQ(modal_.messages.size(), 1u);
    EXPECT_TRUE(modal_.messages[0].contains("settings.ini.bad")) << modal_.messages[0].toStdString();
    EXPECT_EQ(w->tceFileName->text(), "fig") << "what could be read is used";
    EXPECT_EQ(ReadText(home_ / "settings.ini.bad"), damaged);
    w->close();
  }
  auto again = Open();
  EXPECT_EQ(modal_.messages.size(), 1u) << "the file written at close is sound";
  EXPECT_EQ(again->tceDirectory->text(), "/kept");
}

TEST_F(SettingsTest, ATemplateCutShortKeepsItsDefaultAndCostsNothingElse) {
  Store({{"SaveClipboardName", "/pics/fig"}, {"TexEpsCode", "eps line"}, {"TexWmfCode", "first\r\nsecond line"}});
  const std::string whole = ReadText(File());
  fs::resize_file(File(), whole.size() - 6);  // ends inside the last template
  auto w = Open();
  EXPECT_EQ(w->tteWmf->toPlainText(), w->tteDefWmf->toPlainText()) << "not half of itself";
  EXPECT_EQ(w->tteEps->toPlainText(), "eps line");
  EXPECT_EQ(w->tceDirectory->text(), "/pics");
  EXPECT_EQ(modal_.messages.size(), 1u);
}

TEST_F(SettingsTest, AStoreThatCannotBeWrittenIsToldAtClose) {
  std::ofstream(home_ / "blocker") << "a file where the settings folder should be";
  setenv("LORVANE_SETTINGS", (home_ / "blocker" / "settings.ini").c_str(), 1);
  auto w = Open();
  w->tceFileName->setText("fig");
  QTest::qWait(700);  // the quiet save after the change fails without a word
  EXPECT_TRUE(modal_.errors.empty());
  w->close();
  ASSERT_EQ(modal_.errors.size(), 1u);
  EXPECT_TRUE(modal_.errors[0].contains("blocker/settings.ini")) << modal_.errors[0].toStdString();
}

TEST_F(SettingsTest, ChangesAreStoredWhenMadeAndWhenTheSessionIsEnded) {
  auto w = Open();
  w->tceFileName->setText("fig");
  EXPECT_TRUE(QTest::qWaitFor([] { return StoredString("SaveClipboardName").ends_with("/fig"); }, 5000));

  OnTermination(w.get(), [&] { w->close(); });
  w->tfeInFile->setText("/pics/one.emf");
  std::raise(SIGTERM);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 5000)) << "SIGTERM closes the window";
  EXPECT_EQ(StoredString("FileIn"), "/pics/one.emf");
}

// Each Customize button edits its own template, and the edit is stored as it
// is made, the TexPdf template as much as the older two.
TEST_F(SettingsTest, EachTemplateEditIsStoredWhenMade) {
  auto w = Open();
  const std::pair<QPushButton*, std::string> customize[] = {
      {w->ttbWmf, "TexWmfCode"}, {w->ttbEps, "TexEpsCode"}, {w->ttbPdf, "TexPdfCode"}};
  for (const auto& [button, name] : customize) {
    const std::string text = "edited through the button of " + name;
    modal_.dialogs.push_back([text](QDialog& d) {
      static_cast<TCustomTexForm&>(d).Memo->setPlainText(QString::fromStdString(text));
      return mrOk;
    });
    button->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return StoredString(name) == text + "\r\n"; }, 5000))
        << name << " is stored as \"" << StoredString(name) << "\"";
  }
  for (const auto& [button, name] : customize)
    EXPECT_EQ(StoredString(name), "edited through the button of " + name + "\r\n");
}

// The window and lorvane-convert share DrawGdiCopy: the box is stored as the
// integer the command line reads, and a stored value checks the box and sets
// the drawing mode.
TEST_F(SettingsTest, TheGdiCopyBoxIsStoredAsTheCommandLinesSetting) {
  const auto storedInteger = [] {
    registry::TRegistry reg;
    return reg.OpenKey(kKey, false) && reg.ValueExists("DrawGdiCopy") ? reg.ReadInteger("DrawGdiCopy") : -1;
  };
  {
    auto w = Open();
    EXPECT_FALSE(w->tecDrawGdiCopy->isChecked());
    w->tecDrawGdiCopy->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedInteger() == 1; }, 5000)) << storedInteger();
    w->close();
  }
  {
    auto w = Open();
    EXPECT_TRUE(w->tecDrawGdiCopy->isChecked());
    EXPECT_TRUE(gdi::emfplus::DrawsGdiCopy());
    w->tecDrawGdiCopy->click();
    w->close();
    EXPECT_EQ(storedInteger(), 0);
    EXPECT_FALSE(gdi::emfplus::DrawsGdiCopy());
  }
}

}  // namespace
}  // namespace lorvane::gui::test
