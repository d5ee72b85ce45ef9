/*
 * Runs the AppCore on a thread of its own and links it with the window thread. Post appends
 * numbered jobs to jobs_ under mu_ and wakes the core thread's message queue. Run takes jobs one
 * at a time, resets the cancel event before each (and sets it again when Cancel named that job
 * early), and between jobs reads the queue for status messages, which Handle turns into signals
 * emitted on the window thread through Gui. Ask's fallbacks wait in fallbacks_ under fallbackMu_,
 * so Shutdown can answer them all before stopping the thread. Start must come before Post, since
 * Post needs the thread id that Start waits for.
 */
#include "app/ui/ui_core.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

#include "app/core/requests.h"
#include "app/sms/sms_service.h"
#include "device/codec/sms.h"
#include "platform/cstring.h"

namespace quillon::ui {

namespace {
// Wakes the core thread's queue when a job was posted. The job itself
// waits in our own list: a job must never run inside another job's wait.
constexpr std::uint32_t kMsgJob = 0x7A01;
}  // namespace

UiCore::UiCore(std::string dataDirectory, QObject* parent) : QObject(parent), dir_(std::move(dataDirectory)) {}

UiCore::~UiCore() { Shutdown(); }

void UiCore::Start() {
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> hold(mu_);
  // Blocks until Run has published its queue's thread id and cancel event, so a Post after Start
  // always has a thread to wake.
  idCv_.wait(hold, [this] { return coreThreadId_ != 0; });
}

// A queued call: f runs later in the event loop of this object's thread, never inline, whichever
// thread calls Gui.
void UiCore::Gui(std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); }

std::uint64_t UiCore::Post(std::function<void(AppCore&)> job) {
  std::uint32_t thread;
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Once shutdown has begun, the job is dropped and 0 is returned.
    if (closing_) return 0;
    id = nextJob_++;
    jobs_.emplace_back(id, std::move(job));
    thread = coreThreadId_;
  }
  // The message only wakes the core loop; the job itself is taken from jobs_, so posting outside
  // the lock is enough.
  MessageQueue::PostThreadMessage(thread, Message{kMsgJob, 0, 0});
  return id;
}

void UiCore::Cancel(std::uint64_t id) {
  std::lock_guard<std::mutex> hold(mu_);
  // Id 0 or the running job sets the event at once, ending the job's current wait.
  if (id == 0 || id == running_) {
    if (cancel_) cancel_->Set();
    return;
  }
  // A queued job is only recorded here, and Run sets its event when it starts. Unknown or finished
  // ids change nothing.
  for (const auto& job : jobs_)
    if (job.first == id) cancelled_.push_back(id);
}

void UiCore::AddFallback(std::uint64_t id, std::function<void()> f) {
  std::unique_lock<std::mutex> hold(fallbackMu_);
  // Once closing, the fallback answers at once without the lock held, so Ask returns it instead of
  // waiting for a dialog.
  if (closing_) {
    hold.unlock();
    f();
    return;
  }
  fallbacks_.emplace_back(id, std::move(f));
}

void UiCore::DropFallback(std::uint64_t id) {
  std::lock_guard<std::mutex> hold(fallbackMu_);
  fallbacks_.remove_if([id](const auto& p) { return p.first == id; });
}

void UiCore::Shutdown() {
  if (!thread_.joinable()) return;
  std::list<std::pair<std::uint64_t, std::function<void()>>> open;
  {
    std::lock_guard<std::mutex> hold(fallbackMu_);
    closing_ = true;
    // Taken out under the lock; the answers run after the lock is released.
    open.swap(fallbacks_);
  }
  for (auto& [id, answer] : open) answer();
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (cancel_) cancel_->Set();
    id = coreThreadId_;
  }
  MessageQueue::PostThreadMessage(id, Message{kMsgQuit, 0, 0});
  // A job may still hand something to the window thread before it sees
  // the cancel: keep serving it until the core thread is done.
  while (!finished_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::yield();
  }
  thread_.join();
}

void UiCore::Run() {
  MessageQueue& queue = MessageQueue::Current();
  AppCore app(dir_);
  app.SetDispatcher([this, &app](const Message& m) {
    // Status reports arriving during a job's wait; jobs themselves stay
    // in the list until the running one is done.
    if (m.code != kMsgJob) Handle(app, m);
  });
  {
    std::lock_guard<std::mutex> hold(mu_);
    coreThreadId_ = queue.ThreadId();
    // The event lives in `app` on Run's stack; the pointer is cleared before Run returns.
    cancel_ = &app.CancelEvent();
  }
  idCv_.notify_all();

  StartupResult r = app.Startup();
  const bool ok = r.ok;
  Gui([this, r] { emit started(r.ok, QString::fromStdString(r.message), QString::fromStdString(r.warning)); });

  // After a failed startup the loop and the orderly exit are both skipped.
  bool quit = !ok;
  while (!quit) {
    for (;;) {
      std::function<void(AppCore&)> job;
      {
        std::lock_guard<std::mutex> hold(mu_);
        // Once closing_ is set, queued jobs are no longer taken; they stay in jobs_ and never run.
        if (jobs_.empty() || closing_) break;
        running_ = jobs_.front().first;
        job = std::move(jobs_.front().second);
        jobs_.pop_front();
        app.CancelEvent().Reset();
        // For example, Cancel(7) while job 7 is queued: when 7 starts, its event is set before it
        // runs.
        auto early = std::find(cancelled_.begin(), cancelled_.end(), running_);
        if (early != cancelled_.end()) {
          cancelled_.erase(early);
          app.CancelEvent().Set();
        }
      }
      Gui([this] { emit busyChanged(true); });
      job(app);
      {
        std::lock_guard<std::mutex> hold(mu_);
        running_ = 0;
      }
      Gui([this] { emit busyChanged(false); });
    }
    Message m;
    // A failed Get just goes back to the job loop.
    if (!queue.Get(m)) continue;
    if (m.code == kMsgQuit) quit = true;
    else if (m.code != kMsgJob) Handle(app, m);
  }
  if (ok) {
    app.CancelEvent().Reset();
    if (app.Connection().IsConnected()) app.Phone().Disconnect();
    app.Exit();
  }
  {
    std::lock_guard<std::mutex> hold(mu_);
    cancel_ = nullptr;
  }
  finished_ = true;
}

void UiCore::Handle(AppCore& app, const Message& m) {
  switch (m.code) {
    case kMsgBattery: {
      // The status is in wParam and the level in lParam; a failed status reports -1.
      int level = SUCCEEDED(static_cast<HRESULT>(m.wParam)) ? static_cast<int>(m.lParam) : -1;
      Gui([this, level] { emit batteryChanged(level); });
      break;
    }
    case kMsgSignal: {
      int level = SUCCEEDED(static_cast<HRESULT>(m.wParam)) ? static_cast<int>(m.lParam) : -1;
      Gui([this, level] { emit signalChanged(level); });
      break;
    }
    case kMsgModel: {
      // The model string is read only when the status is S_OK and the pointer is non-null.
      const bool up = static_cast<HRESULT>(m.wParam) == S_OK && m.lParam;
      QString model = up ? QString::fromStdString(reinterpret_cast<const CString*>(m.lParam)->ToUtf8()) : QString();
      Gui([this, model, up] {
        // connected_ is written inside the Gui callback, so only the window thread touches it.
        connected_ = up;
        emit modelChanged(model, up);
      });
      break;
    }
    case kMsgLinkLost:
      // connectedProfile_ is core-thread state, so it is cleared here directly.
      connectedProfile_ = 0;
      Gui([this] {
        connected_ = false;
        emit linkLost();
      });
      break;
    case kMsgIncomingCall: {
      const QString number = m.lParam ? QString::fromStdString(reinterpret_cast<const CString*>(m.lParam)->ToUtf8()) : QString();
      Gui([this, number] { emit incomingCall(number); });
      break;
    }
    case kMsgMakeCall: {
      const auto status = static_cast<qint32>(static_cast<std::uint32_t>(m.wParam));
      Gui([this, status] { emit callOutcome(status); });
      break;
    }
    case kMsgSmsReceived:
    case kMsgSmsLocation: {
      // Filed in the connected phone's profile (whatever profile is on
      // display), as the command line's monitor does: the store decides
      // the folder and what the phone keeps. Without a profile the phone
      // keeps the message for the next synchronisation.
      const int index = app.Profiles().Find(connectedProfile_);
      // With no connected profile or no payload, nothing is filed and the switch is left;
      // DisposeMessage below still runs.
      if (index < 0 || !m.lParam) break;
      CProfileItem& profile = app.Profiles().Items()[static_cast<std::size_t>(index)];
      SmsService svc(app, profile);
      std::uint32_t folder = 0;
      QString text;
      {
        // The stores are touched only under the data-directory lock; if it cannot be taken in
        // time, the message is not filed here.
        ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
        if (!lock.ok()) break;
        if (m.code == kMsgSmsReceived) {
          const auto* sms = reinterpret_cast<const _SSMSMessage*>(m.lParam);
          // The notice text is the message's first number, or empty when it has none.
          text = QString::fromStdString((sms->numbers.empty() ? CString() : sms->numbers[0]).ToUtf8());
          folder = svc.StoreReceived(*sms);
        } else {
          folder = svc.FetchAnnounced(*reinterpret_cast<const SSMSLocation*>(m.lParam));
        }
      }
      // Folder 0 means nothing was stored, so no signal is sent.
      if (folder) {
        const quint32 id = profile.m_nId;
        Gui([this, id, folder, text] { emit messageStored(id, folder, text); });
      }
      break;
    }
    default: break;
  }
  // Every message, handled or not, is disposed once here after the switch.
  DisposeMessage(m);
}

}  // namespace quillon::ui
