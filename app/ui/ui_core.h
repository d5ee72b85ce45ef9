#pragma once
// The desktop application's hold on the application core.
//
// Thread rules: one thread of ours, the core thread, owns the AppCore (its
// settings, profile list and connection thread) and every store it opens;
// it is also the thread the connection thread reports to. The window
// thread never touches any of them: it posts jobs (Post) and receives
// copies of what a job found, on its own thread (Gui). So a long job
// (connecting, synchronising, sending) keeps the windows responsive, and
// Cancel only sets the core's cancel event, which ends the job's current
// wait; the connection thread keeps the request's own data (the typed
// client), so nothing is left writing into memory the job has freed.
//
// Questions a job must ask (first connect, profile name, conflicts) go
// through Ask: the window thread shows a window-modal dialog and the job's
// thread waits for its answer. At shutdown every open question is answered
// with its safe default so no job waits for a window that is gone.
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_core.h"

namespace quillon::ui {

class UiCore : public QObject {
  Q_OBJECT
 public:
  explicit UiCore(std::string dataDirectory, QObject* parent = nullptr);
  ~UiCore() override;

  // Starts the core thread and the application core on it; `started`
  // tells how it went.
  void Start();
  // Cancels what runs, answers open questions, disconnects, writes back
  // what changed and ends the core thread. Pumps the window thread's
  // events meanwhile, so a job waiting for the window can finish.
  void Shutdown();

  const std::string& DataDirectory() const { return dir_; }

  // Runs `job` on the core thread, after the jobs posted before it; the
  // job's number is returned for Cancel. The cancel event is reset before
  // each job.
  std::uint64_t Post(std::function<void(AppCore&)> job);
  // Cancels job `id`: ends its current wait when it runs, or makes it start
  // cancelled when it has not started yet (a Cancel pressed early is not
  // lost). 0 cancels whatever runs.
  void Cancel(std::uint64_t id = 0);
  // Runs `f` on the window thread (from any thread).
  void Gui(std::function<void()> f);

  // From a job's thread (core or a worker): `show` runs on the window
  // thread and must call its argument once with the answer; the caller
  // waits for it. `fallback` is the answer when the application closes.
  template <class T>
  T Ask(std::function<void(std::function<void(T)>)> show, T fallback);

  // What the connection thread last reported (window thread only).
  bool Connected() const { return connected_; }
  // A connect that the window saw succeed (the first poll comes later).
  void NoteConnected(bool up) { connected_ = up; }
  // Core thread only: the profile of the connected phone, where messages
  // arriving from it are filed (0: none). Not the profile the user looks
  // at, which may be another one.
  void SetConnectedProfile(std::uint32_t id) { connectedProfile_ = id; }
  std::uint32_t ConnectedProfile() const { return connectedProfile_; }

 signals:
  void started(bool ok, QString message, QString warning);
  void batteryChanged(int level);  // -1 unknown
  void signalChanged(int level);   // -1 unknown
  void modelChanged(QString model, bool connected);
  void linkLost();
  // A message arrived while connected and was filed in `folder` of the
  // profile `profile`; `text` is a short description for the notice.
  void messageStored(quint32 profile, quint32 folder, QString text);
  // The profile list or the current profile changed.
  void profilesChanged();
  void busyChanged(bool busy);
  // The phone reports a call ringing (the caller's number, possibly
  // empty), and how a call the dialer started went.
  void incomingCall(QString number);
  void callOutcome(qint32 status);

 private:
  void Run();
  void Handle(AppCore& app, const Message& m);
  void AddFallback(std::uint64_t id, std::function<void()> f);
  void DropFallback(std::uint64_t id);

  std::string dir_;
  std::thread thread_;
  std::mutex mu_;
  std::deque<std::pair<std::uint64_t, std::function<void(AppCore&)>>> jobs_;
  std::uint64_t nextJob_ = 1;
  std::uint64_t running_ = 0;
  std::vector<std::uint64_t> cancelled_;  // jobs cancelled before they started
  std::uint32_t coreThreadId_ = 0;
  std::condition_variable idCv_;
  Event* cancel_ = nullptr;  // the core's, valid while the thread runs
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
  bool connected_ = false;
  std::uint32_t connectedProfile_ = 0;  // core thread
  std::mutex fallbackMu_;
  std::uint64_t nextQuestion_ = 1;
  std::list<std::pair<std::uint64_t, std::function<void()>>> fallbacks_;
};

template <class T>
T UiCore::Ask(std::function<void(std::function<void(T)>)> show, T fallback) {
  if (closing_) return fallback;
  auto promise = std::make_shared<std::promise<T>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto reply = [promise, answered](T v) {
    if (!answered->exchange(true)) promise->set_value(std::move(v));
  };
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> hold(fallbackMu_);
    id = nextQuestion_++;
  }
  AddFallback(id, [reply, fallback] { reply(fallback); });
  std::future<T> answer = promise->get_future();
  Gui([show, reply] { show(reply); });
  T v = answer.get();
  DropFallback(id);
  return v;
}

}  // namespace quillon::ui
