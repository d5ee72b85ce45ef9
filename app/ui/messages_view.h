#pragma once
// The Messages view: the current profile's SMS folders (phone and local),
// the messages of the chosen folder with contact names, a reader, the
// composer, sending with progress, copy/move, delete/undelete/purge and
// the synchronisation. Messages are copies read on the core thread; every
// change is a job there, done by the SMS store and service.
#include <QWidget>

#include <functional>
#include <vector>

#include "app/sms/sms_service.h"
#include "device/codec/sms.h"

class QSplitter;
class QTextBrowser;
class QTreeWidget;

namespace quillon {
class AppCore;
class SmsService;
}

namespace quillon::ui {
class MainWindow;

struct MessageRow {
  std::uint32_t id = 0;
  std::int16_t type = 0, status = 0;
  bool deleted = false;
  int parts = 0;
  QString who;  // numbers, with contact names where the phonebook has them
  QString text;
  _SSMSMessage first;
};

struct FolderRow {
  std::uint32_t id = 0;
  QString name;
  std::uint32_t count = 0, unread = 0;
};

class MessagesView : public QWidget {
  Q_OBJECT
 public:
  explicit MessagesView(MainWindow& main);

  QTreeWidget* Folders() const { return folders_; }
  QTreeWidget* List() const { return list_; }
  QTextBrowser* Reader() const { return reader_; }
  std::uint32_t CurrentFolder() const { return folder_; }
  const std::vector<MessageRow>& Rows() const { return rows_; }

  void ShowFolder(std::uint32_t folder);
  void Reload();
  void Compose();
  // Stores the text in the Outbox and sends it to each recipient.
  void Send(const std::vector<CString>& to, const QString& text, bool unicode, bool flash, bool report,
            int validity);
  void SaveToOutbox(const std::vector<CString>& to, const QString& text, bool unicode, bool flash);
  void SendOutbox();
  void Synchronise();
  void DeleteSelected();
  void UndeleteSelected();
  void Purge();
  // The user's own local folders (names asked in a window when empty).
  void CreateFolder(const QString& name = QString());
  void RenameFolder(std::uint32_t folder, const QString& name = QString());
  void DeleteFolder(std::uint32_t folder);
  // Copies (or moves) the selected messages into a local folder.
  void CopySelected(std::uint32_t to, bool move);

 signals:
  void reloaded();
  void sendFinished(bool ok);
  void syncFinished(bool ok);

 private:
  void FillFolders(const std::vector<FolderRow>& phone, const std::vector<FolderRow>& local);
  void FillList();
  void ShowSelected();
  std::vector<std::uint32_t> SelectedIds() const;
  void Mark(bool deleted);
  void FolderJob(std::function<FolderEdit(SmsService&)> job);
  void RunSend(std::function<HRESULT(AppCore&, SmsService&, std::vector<CString>&, std::vector<CString>&)> send,
               std::uint32_t id, const QString& title);

  MainWindow& main_;
  QTreeWidget* folders_;
  QTreeWidget* list_;
  QTextBrowser* reader_;
  std::uint32_t folder_ = 1;  // the phone Inbox first
  std::vector<MessageRow> rows_;
  std::vector<FolderRow> localFolders_;
  bool showDeleted_ = false;
};

}  // namespace quillon::ui
