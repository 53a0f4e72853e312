#include "platform/ui/dialog.h"

#include <gtest/gtest.h>

#include "platform/ui/resources.h"

namespace {

// A dialog that is only laid out: its initialisation refuses it before it runs.
class LaidOutOnly : public ui::CDialog {
 public:
  using ui::CDialog::CDialog;
  bool OnInitDialog() override { return false; }
};

// A resource whose icon control names no icon id lays out like one whose icon is missing: no
// exception reaches the window system's loop.
TEST(DialogTest, AnIconTextThatIsNoIdLeavesThePlaceEmpty) {
  constexpr std::uint32_t kFirstId = 9301;
  const char* const texts[] = {"not a number", "99999999999", "12x", ""};
  std::uint32_t nID = kFirstId;
  for (const char* text : texts) {
    ui::DialogResource resource;
    resource.strCaption = "Icons";
    resource.cx = 100;
    resource.cy = 50;
    resource.controls.push_back({ui::DialogControlKind::Icon, 0, text, 6, 10, 18, 20});
    ui::AddDialogResource(nID, resource);
    LaidOutOnly dialog(nID++);
    std::intptr_t nResult = 0;
    EXPECT_NO_THROW(nResult = dialog.DoModal()) << text;
    EXPECT_EQ(nResult, -1) << text;
  }
}

}  // namespace
