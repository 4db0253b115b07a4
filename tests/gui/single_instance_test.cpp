// One watcher per user and display: a second start hands its files to the
// running one and ends; a socket left by a program that is gone is replaced.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QtTest/QTest>
#include <atomic>
#include <cstring>
#include <thread>

#include "gui/gui_fixture.h"
#include "gui/single_instance.h"

namespace lorvane::gui::test {
namespace {

class SingleInstanceTest : public GuiTest {
 protected:
  QString Socket() const { return QString::fromStdString((home_ / "lorvane.socket").string()); }
};

// The second start runs as another program would: beside the first's event loop.
bool HandOverFromAnotherThread(const QString& socket, const QStringList& files) {
  std::atomic<bool> done = false, taken = false;
  std::thread second([&] {
    taken = SingleInstance(socket).HandOver(files);
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000)) << "the second start got its answer";
  second.join();
  return taken;
}

TEST_F(SingleInstanceTest, ASecondStartHandsItsFilesOverAndEnds) {
  SingleInstance first(Socket());
  EXPECT_FALSE(first.HandOver({})) << "nobody runs yet";
  ASSERT_TRUE(first.Listen());
  QSignalSpy activated(&first, &SingleInstance::Activated);

  EXPECT_TRUE(HandOverFromAnotherThread(Socket(), {"/pics/a.emf", "/pics/b c.wmf"}));
  ASSERT_TRUE(activated.count() == 1 || activated.wait(2000));
  EXPECT_EQ(activated.takeFirst().at(0).toStringList(), (QStringList{"/pics/a.emf", "/pics/b c.wmf"}));

  EXPECT_TRUE(HandOverFromAnotherThread(Socket(), {})) << "a start without files only brings it forward";
}

TEST_F(SingleInstanceTest, ASocketLeftBehindIsTakenOver) {
  // A program that ended without removing its socket.
  const std::string path = Socket().toStdString();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  SingleInstance stale(Socket());
  EXPECT_FALSE(stale.HandOver({"/x.emf"}));
  EXPECT_TRUE(stale.Listen());
}

}  // namespace
}  // namespace lorvane::gui::test
