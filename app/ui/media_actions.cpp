/*
 * Gives views a text prompt that does not block, and a smart-message send that runs on the core
 * thread and reports back on the window thread. SendSmart copies the message, picture, tone and
 * number into a posted job. The job attaches the picture and tone to the message and sends through
 * the profile of the connected phone. It then hands the result and its wording back through Gui.
 */
#include "app/ui/media_actions.h"

#include <QInputDialog>

#include "app/sms/sms_service.h"
#include "app/ui/dialogs.h"
#include "app/ui/ui_core.h"
#include "device/status_text.h"

namespace quillon::ui {

void AskText(QWidget* parent, const QString& name, const QString& label, std::function<void(QString)> answer,
             bool block) {
  auto* d = new QInputDialog(parent);
  d->setObjectName(name);
  d->setWindowModality(Qt::WindowModal);
  d->setAttribute(Qt::WA_DeleteOnClose);
  if (block) d->setOption(QInputDialog::UsePlainTextEditForTextInput);
  d->setLabelText(label);
  QObject::connect(d, &QInputDialog::textValueSelected, d, [answer](const QString& t) {
    // Blank or whitespace-only input is dropped without a word, so answer never receives an empty
    // string.
    if (!t.trimmed().isEmpty()) answer(t.trimmed());
  });
  d->open();
}

void SendSmart(UiCore& core, SOutgoingSMS out, CComPtr<IGSMBitmap> picture, std::shared_ptr<const CRingtone> tone,
               const QString& number, std::function<void(bool, QString)> done) {
  UiCore* c = &core;
  core.Post([c, out, picture, tone, n = C(number), done](AppCore& app) mutable {
    // The pointers are set inside the job so they refer to what the lambda itself holds, which
    // stays alive until the send returns.
    out.bitmap = picture;
    out.ringtone = tone.get();
    HRESULT hr = APP_E_NOT_CONNECTED;
    // When no profile matches the connected one, hr stays APP_E_NOT_CONNECTED and the user is told
    // to connect.
    const int index = app.Profiles().Find(c->ConnectedProfile());
    if (index >= 0) {
      SmsService svc(app, app.Profiles().Items()[static_cast<std::size_t>(index)]);
      hr = svc.SendSmart(out, n);
    }
    const QString text = SUCCEEDED(hr)                 ? QObject::tr("The message was sent.")
                         : hr == APP_E_NOT_CONNECTED ? QObject::tr("Connect a phone first.")
                                                     : QObject::tr("The message was not sent: %1")
                                                           .arg(QString::fromStdString(
                                                               DescribeStatus(hr, StatusOperation::kSend)));
    c->Gui([done, hr, text] { done(SUCCEEDED(hr), text); });
  });
}

}  // namespace quillon::ui
