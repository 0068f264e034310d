// What the setup step tells about the move of the data folder out of Roaming, once
// the log file has started in the folder the move chose.
#pragma once

#include <string_view>

#include "data_move.h"
#include "startup_ui.h"

namespace quarn {

inline constexpr std::string_view kMoveHalfDoneText =
    "لم يكتمل نقل بيانات QUARN إلى مجلدها الجديد، فقد لا تظهر بعض الصور والمستندات الآن. أغلق البرنامج وافتحه من جديد "
    "لإكمال النقل، وإن تكررت هذه الرسالة فراجع الدعم.";
inline constexpr std::string_view kMoveDatabaseApartText =
    "تعذر إكمال نقل قاعدة بيانات QUARN إلى مجلدها الجديد. أعد تشغيل الجهاز ثم افتح البرنامج، وإن تكررت هذه الرسالة "
    "فراجع الدعم.";

// Logs the outcome's line (none when nothing was to move) and, for a move half done,
// shows its warning box with the one button "متابعة" through `ui`. Answers false
// when the database was left apart: the caller then stops with fatal_startup_error
// and kMoveDatabaseApartText.
bool report_data_move(const DataMoveOutcome& outcome, StartupUi& ui);

}  // namespace quarn
