// The program's one top-level window: a four-page wizard (start, disk, file
// type, result) with a header, a banner and a tool bar.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class MainWnd;
}

namespace nuvarin::ui {

class CAssistMenu;

class CMainWnd : public QWidget {
  Q_OBJECT

 public:
  // Page numbers of `TabPage`.
  enum Page { kStartPage = 0, kDiskPage = 1, kFileTypePage = 2, kResultPage = 3 };

  explicit CMainWnd(QWidget* parent = nullptr);
  ~CMainWnd() override;

  // Centres the window on the screen it is on (or the primary screen).
  void CentreOnScreen();

  Ui::MainWnd& Controls() { return *ui_; }
  CAssistMenu* AssistMenu() const { return assistMenu_; }

 public slots:
  // Shows the window normally (also when minimised) and in front: a later
  // start of the program asked for it.
  void BringForward();
  // Adds each image file to the disk list as if loaded with BtnLoadImage and
  // selects the last one (files from the command line or a later start).
  void LoadImages(const QStringList& paths);
  // Applies the "MainWnd" section and the message texts the window shows;
  // runs when the window opens and after every change of language.
  void Retranslate();

 private:
  std::unique_ptr<Ui::MainWnd> ui_;
  CAssistMenu* assistMenu_ = nullptr;
};

}  // namespace nuvarin::ui
