// What the setup step tells about each outcome of the move out of Roaming.
#include "data_move_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging.h"
#include "startup_test_support.h"

namespace quarn {
namespace {

using V = DataMoveVariant;

TEST(DataMoveReport, EachOutcomeItsLineAndBox) {
  struct Case {
    DataMoveOutcome outcome;
    std::vector<LogCapture::Line> lines;
    bool box;
    bool goes_on;
  };
  const std::vector<Case> cases = {
      {{"/l", V::kUntouched, 0, ""}, {}, false, true},
      {{"/l", V::kMoved, 4, ""}, {{LogLevel::kInfo, "data moved from Roaming to Local AppData (4 entries)"}}, false, true},
      {{"/l", V::kBothPresent, 0, ""},
       {{LogLevel::kWarn, "data found in both Roaming and Local AppData: using Local, Roaming left untouched"}},
       false,
       true},
      {{"/r", V::kKeptRoaming, 0, "media exists in both"},
       {{LogLevel::kWarn, "data could not be moved to Local AppData, using Roaming for now: media exists in both"}},
       false,
       true},
      {{"/l", V::kHalfDone, 0, "media: PermissionDenied"},
       {{LogLevel::kError, "data move to Local AppData is half done, resumed at the next start: media: PermissionDenied"}},
       true,
       true},
      {{"/r", V::kDatabaseApart, 0, "quarn.sqlite: PermissionDenied"},
       {{LogLevel::kError, "data move to Local AppData left the database apart: quarn.sqlite: PermissionDenied"}},
       false,
       false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    testing::RecordingStartupUi ui;
    EXPECT_EQ(report_data_move(c.outcome, ui), c.goes_on);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), c.lines.size()) << c.outcome.message;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].level, c.lines[i].level);
      EXPECT_EQ(lines[i].message, c.lines[i].message);
    }
    ASSERT_EQ(ui.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(ui.boxes[0].level, MessageLevel::kWarning);
      EXPECT_EQ(ui.boxes[0].text, kMoveHalfDoneText);
      EXPECT_EQ(ui.boxes[0].buttons, std::vector<std::string>{"متابعة"});
    }
  }
}

}  // namespace
}  // namespace quarn
