#pragma once
// What the Logos and Ringtones views share: asking for a line (or a block)
// of text, and sending a smart message through the connected phone.
#include <QString>

#include <functional>
#include <memory>

#include "device/core/records.h"
#include "device/media/ringtone.h"

class QWidget;

namespace quillon::ui {
class UiCore;

// A window-modal text question named `name`; `answer` gets the trimmed
// text when the user accepts a non-empty one.
void AskText(QWidget* parent, const QString& name, const QString& label, std::function<void(QString)> answer,
             bool block = false);

// Sends `out` to `number` as a smart message through the connected
// phone's profile, on the core thread. `out` may point to `picture` and
// `tone`, which the job keeps alive. `done` runs on the window thread with
// the outcome and the words for the user.
void SendSmart(UiCore& core, SOutgoingSMS out, CComPtr<IGSMBitmap> picture, std::shared_ptr<const CRingtone> tone,
               const QString& number, std::function<void(bool, QString)> done);

}  // namespace quillon::ui
