// Start-up and shutdown: the command line, one instance per user (also after
// a crash), a later start handing over its images, and what is cleaned up at
// exit. The real program runs as a child process on the offscreen platform.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/command_line.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/main_wnd.h"

namespace nuvarin::app {
namespace {

using test::Q;
using test::TempDir;

const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

QString Program() { return Q(test::BuiltProgram("app/nuvarin-gui")); }

// The real program with its runtime folder (lock and socket) in `runtime`.
std::unique_ptr<QProcess> StartProgram(const QString& runtime, const QStringList& arguments = {}) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Pointing XDG_RUNTIME_DIR at `runtime` gives each test its own folder, so the child's lock and
  // socket are the ones a SingleInstance built on `runtime` reports.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  // On the offscreen platform the child needs no display server.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process->setProcessEnvironment(env);
  // The child's stderr appears in the test's own output, while stdout stays readable through the
  // process.
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // start returns without waiting; callers follow with waitForStarted or waitForFinished.
  process->start(Program(), arguments);
  return process;
}

// Waits until the program at `runtime` answers on its socket.
bool WaitUntilListening(const QString& runtime) {
  SingleInstance probe(runtime);
  // Polls up to 100 times 50 ms, about 5 s; only the socket file's existence is checked, not an
  // actual answer.
  for (int i = 0; i < 100; ++i) {
    if (QFile::exists(probe.SocketPath())) return true;
    QTest::qWait(50);
  }
  return false;
}

TEST(CommandLine, ArgumentsBecomeImagesOrProblems) {
  TempDir dir("args");
  test::WriteText(dir / "card.img", "x");
  test::WriteText(dir / "-odd.img", "x");
  test::WriteText(dir / "disk two.img", "x");
  const QString card = Q(dir / "card.img");
  struct Case {
    const char* name;
    QStringList arguments;
    QStringList images;
    int problems;
  };
  const QString folder = Q(dir.path());
  // In the problems case the missing file, the folder itself and "--fast" count as 3 problems,
  // while the card after them is still taken.
  const Case cases[] = {
      {"nothing", {}, {}, 0},
      {"one image", {card}, {card}, 0},
      {"order kept", {Q(dir / "disk two.img"), card}, {Q(dir / "disk two.img"), card}, 0},
      {"file address", {QUrl::fromLocalFile(Q(dir / "disk two.img")).toString()},
       {Q(dir / "disk two.img")}, 0},
      {"missing, folder and option are problems", {folder + "/gone.img", folder, "--fast", card},
       {card}, 3},
      {"after -- a dash is a name", {"--", folder + "/-odd.img"}, {folder + "/-odd.img"}, 0},
  };
  for (const Case& c : cases) {
    // ParseArguments gets the program name first, as in argv; the "nothing" case shows it never
    // becomes an image.
    QStringList arguments{QStringLiteral("nuvarin-gui")};
    arguments += c.arguments;
    const StartRequest request = ParseArguments(arguments);
    EXPECT_EQ(request.images, c.images) << c.name;
    EXPECT_EQ(request.problems.size(), c.problems) << c.name;
  }
  // A relative path is made absolute, so that another instance finds it.
  const QString before = QDir::currentPath();
  // Makes "card.img" relative to `folder`; the old current folder is put back right after, so
  // later tests see it unchanged.
  QDir::setCurrent(folder);
  EXPECT_EQ(ParseArguments({"nuvarin-gui", "card.img"}).images, QStringList{card});
  QDir::setCurrent(before);
}

TEST(SingleInstance, OneHolderAndALockOfAGoneProcessIsTakenOver) {
  TempDir dir("instance");
  {
    SingleInstance first(Q(dir.path()));
    ASSERT_TRUE(first.Acquire());
    SingleInstance second(Q(dir.path()));
    // A second holder fails even inside the same process.
    EXPECT_FALSE(second.Acquire());
  }
  // The holder is gone: its lock goes with it.
  SingleInstance third(Q(dir.path()));
  EXPECT_TRUE(third.Acquire());
}

TEST(SingleInstance, EachUserHasItsOwnLockAndSocket) {
  const QString uid = QString::number(::getuid());
  SingleInstance instance(QStringLiteral("/run/user/x"));
  // The user id in the name keeps users who share a runtime folder apart.
  EXPECT_EQ(instance.LockPath(), "/run/user/x/Nuvarin_Data_Recovery_2015_For_Windows-" + uid + ".lock");
  EXPECT_EQ(instance.SocketPath(), "/run/user/x/Nuvarin_Data_Recovery_2015_For_Windows-" + uid + ".socket");

  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is removed only around DefaultFolder and restored at once, so children started
  // later still get it.
  qunsetenv("XDG_RUNTIME_DIR");
  const QString folder = SingleInstance::DefaultFolder();
  qputenv("XDG_RUNTIME_DIR", saved);
  EXPECT_EQ(folder, QDir::tempPath() + "/nuvarin-" + uid);
  // The fallback folder must give the group and others no reading and others no writing.
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
            QFile::Permissions());
}

TEST(SingleInstance, LaterStartHandsOverItsImagesAndEnds) {
  TempDir dir("instance");
  test::WriteText(dir / "card.img", "x");
  // The test itself plays the running instance: it takes the lock and listens, then starts the
  // real program as a later start with one image.
  SingleInstance first(Q(dir.path()));
  ASSERT_TRUE(first.Acquire());
  ASSERT_TRUE(first.Listen());
  // The spy exists before the child starts, so an early signal is not missed.
  QSignalSpy activated(&first, &SingleInstance::activated);

  auto second = StartProgram(Q(dir.path()), {Q(dir / "card.img")});
  // The second program waits for our answer, so the event loop must run.
  ASSERT_TRUE(activated.wait(10000));
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_EQ(activated.count(), 1);
  // The signal's first argument carries the handed-over images as a string list.
  EXPECT_EQ(activated[0][0].toStringList(), QStringList{Q(dir / "card.img")});
}

TEST(SingleInstance, SecondProgramEndsAndAKilledOneBlocksNothing) {
  TempDir dir("instance");
  const QString runtime = Q(dir.path());
  auto first = StartProgram(runtime);
  ASSERT_TRUE(first->waitForStarted(10000));
  // The second start is made only once the first listens, so it finds someone to hand over to.
  ASSERT_TRUE(WaitUntilListening(runtime));

  auto second = StartProgram(runtime);
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running);

  // A crash leaves the lock and the socket file behind.
  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(10000));
  SingleInstance probe(runtime);
  ASSERT_TRUE(QFile::exists(probe.LockPath()));

  auto third = StartProgram(runtime);
  ASSERT_TRUE(third->waitForStarted(10000));
  // The dead program's socket file still exists, so without this pause WaitUntilListening could
  // succeed at once on the stale file.
  QTest::qWait(300);
  ASSERT_TRUE(WaitUntilListening(runtime));
  // NotifyRunning with no images succeeds only if a live instance answers.
  EXPECT_TRUE(probe.NotifyRunning({}));  // the new one answers
  EXPECT_EQ(third->state(), QProcess::Running);
  third->terminate();
  EXPECT_TRUE(third->waitForFinished(10000));
}

TEST(StartUp, BringForwardShowsAMinimisedWindow) {
  ui::CMainWnd window;
  window.showMinimized();
  window.BringForward();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST(Shutdown, EndsThePlayerAndDeletesTheTemporaryVideo) {
  if (!test::HaveTool("mpv") || !test::HaveTool("ffmpeg")) GTEST_SKIP() << "needs mpv and ffmpeg";
  TempDir dir("scanlog");
  const auto video = dir / "tmp.avi";
  // A 2 s test pattern at 10 frames per second, 64x48 pixels.
  const auto made = test::RunCommand("ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=64x48:rate=10 -y " +
                                     test::ShellQuote(video.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The first default player, with no audio or video output, loops forever, so it is still running
  // when the clean-up comes.
  preview::MediaPlayers players({preview::DefaultPlayers()[0]}, {"--ao=null", "--vo=null", "--loop-file=inf"});
  std::atomic<int> started{-1};
  // The callback may run on another thread, hence the atomic; -1 means no report yet.
  ASSERT_EQ(players.Play(video, true, 0, [&started](bool ok) { started = ok ? 1 : 0; }), 0);
  // Waits up to 200 times 25 ms, 5 s in all.
  for (int i = 0; i < 200 && started < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(started, 1);
  const auto running = players.Running();
  ASSERT_EQ(running.size(), 1u);

  CleanUpAtExit(dir.path(), players);
  EXPECT_TRUE(players.Running().empty());
  // kill with signal 0 fails once the process no longer exists, so this also shows it was waited
  // for.
  EXPECT_NE(::kill(running[0], 0), 0);  // gone, and reaped
  EXPECT_FALSE(std::filesystem::exists(video));
  // Nothing else in the folder is touched.
  test::WriteText(dir / "tmp.jpg", "x");
  CleanUpAtExit(dir.path(), players);
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp.jpg"));
}

}  // namespace
}  // namespace nuvarin::app
