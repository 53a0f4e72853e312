/*
 * Builds a modal dialog from a resource template as Qt widgets and runs it to a result. DoModal
 * creates the window, settles its owner, lets BuildFromResource add the controls, calls
 * OnInitDialog and then blocks in exec. Button clicks come back as WM_COMMAND messages to the
 * dialog, and EndDialog stores the result in m_nResult and ends exec. Sizes and positions are
 * scaled from dialog units by the dialog's font.
 */
#include "platform/ui/dialog.h"

#include <QDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/ui/app.h"
#include "platform/ui/dialog_backend.h"
#include "platform/ui/font_config.h"
#include "platform/ui/resources.h"
#include "platform/ui/window_widget.h"
#include "platform/ui/qt_support.h"

namespace ui {

namespace {

// Dialog units of a font: a quarter of the average character width across, an eighth of
// the character height down.
struct DialogUnits {
  double dx;
  double dy;
  // Adding 0.5 rounds to the nearest pixel: at 1.75 pixels a unit, 10 units are 17.5 and become
  // 18.
  int X(int n) const { return static_cast<int>(n * dx + 0.5); }
  int Y(int n) const { return static_cast<int>(n * dy + 0.5); }
};

DialogUnits UnitsOf(const QFont& font) {
  AwaitFontConfigurationLoad();
  const QFontMetrics metrics(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The average is taken over the 52 letters: a width of 364 gives 7 pixels, so dx is 1.75; a
  // height of 16 gives a dy of 2.
  const double average = metrics.horizontalAdvance(letters) / 52.0;
  return {average / 4.0, metrics.height() / 8.0};
}

}  // namespace

CDialog::~CDialog() {
  ForgetDialog(this);
  // A window can still exist here, for example after OnInitDialog returned false and DoModal left
  // early.
  if (IsWindow()) DestroyWindow();
}

// The cast holds because CreateWidget makes a widget derived from QDialog.
QDialog* CDialog::GetDialog() const { return static_cast<QDialog*>(GetWidget()); }

std::unique_ptr<QWidget> CDialog::CreateWidget() { return std::make_unique<WindowWidget<QDialog>>(this); }

void CDialog::BuildFromResource(const CWnd* pOwner) {
  const DialogResource* pResource = FindDialogResource(m_nIDTemplate);
  QDialog* pDialog = GetDialog();
  if (!pResource || !pDialog) return;
  // The font must be settled first, since every size and position below is computed from its
  // units. A resource without a face keeps the dialog's own family.
  QFont font = pDialog->font();
  if (!pResource->strFontFace.empty()) font.setFamily(QString::fromStdString(pResource->strFontFace));
  font.setPointSize(pResource->nPointSize);
  pDialog->setFont(font);
  const DialogUnits units = UnitsOf(font);
  pDialog->setFixedSize(units.X(pResource->cx), units.Y(pResource->cy));
  // The resource's position counts from the owner's client area.
  if (const QWidget* pClient = pOwner ? pOwner->GetClientWidget() : nullptr)
    pDialog->move(pClient->mapToGlobal(QPoint(units.X(pResource->x), units.Y(pResource->y))));
  for (const DialogControl& control : pResource->controls) {
    QWidget* pControl = nullptr;
    switch (control.kind) {
      case DialogControlKind::Icon: {
        auto* pLabel = new QLabel(pDialog);
        const int side = std::max(units.X(control.cx), units.Y(control.cy));
        // A text that names no icon leaves the place empty, as a missing icon does.
        std::uint32_t nIcon = 0;
        const char* const pEnd = control.strText.data() + control.strText.size();
        const auto parsed = std::from_chars(control.strText.data(), pEnd, nIcon);
        // The whole text must be a number: "12" loads icon 12, while "12a" and an empty text load
        // none.
        if (parsed.ec == std::errc() && parsed.ptr == pEnd) pLabel->setPixmap(LoadIcon(nIcon).pixmap(side, side));
        pControl = pLabel;
        break;
      }
      case DialogControlKind::LeftText: {
        auto* pLabel = new QLabel(QString::fromStdString(control.strText), pDialog);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        pControl = pLabel;
        break;
      }
      case DialogControlKind::PushButton:
      case DialogControlKind::DefaultPushButton: {
        auto* pButton = new QPushButton(QString::fromStdString(control.strText), pDialog);
        pButton->setDefault(control.kind == DialogControlKind::DefaultPushButton);
        // Qt makes buttons in a dialog auto-default, so Enter could press whichever has the focus.
        // Turning it off for the others leaves that role to the default button.
        pButton->setAutoDefault(control.kind == DialogControlKind::DefaultPushButton);
        const std::uint32_t nID = control.nID;
        // The ID is captured by value, because the click comes long after the loop's control
        // reference is gone.
        QObject::connect(pButton, &QPushButton::clicked, [this, nID] { SendMessage(WM_COMMAND, nID, 0); });
        if (control.kind == DialogControlKind::DefaultPushButton) pButton->setFocus();
        pControl = pButton;
        break;
      }
    }
    // A new control kind needs its own case above, as pControl is used here without a test. The
    // object name carries the control's ID as decimal text.
    pControl->setObjectName(QString::number(control.nID));
    pControl->setGeometry(units.X(control.x), units.Y(control.y), units.X(control.cx), units.Y(control.cy));
  }
}

std::intptr_t CDialog::DoModal() {
  const DialogResource* pResource = FindDialogResource(m_nIDTemplate);
  // Returns -1 when the dialog never ran: no resource, no window, or a false OnInitDialog further
  // down.
  if (!pResource || !CreateEx(pResource->strCaption, WS_CAPTION | WS_SYSMENU)) return -1;
  QDialog* pDialog = GetDialog();
  pDialog->setWindowIcon(LoadIcon(2));
  // Without a parent the main window owns the dialog, which stays above it.
  CWnd* pOwner = DialogOwner(m_pParentWnd);
  if (pOwner && !pOwner->GetWidget()) pOwner = nullptr;
  // The flags are passed along with the parent so that the dialog stays a window of its own
  // instead of being embedded in the owner.
  if (pOwner) pDialog->setParent(pOwner->GetWidget(), pDialog->windowFlags() | Qt::Dialog);
  pDialog->setWindowFlags((pDialog->windowFlags() | Qt::Dialog | Qt::WindowSystemMenuHint) &
                          ~Qt::WindowContextHelpButtonHint);
  // The controls must exist before OnInitDialog runs, so that it can fill them.
  BuildFromResource(pOwner);
  // -1 means that EndDialog has not been called; the reset also clears the result of an earlier
  // run.
  m_nResult = -1;
  if (!OnInitDialog()) return -1;
  int nQtResult = QDialog::Rejected;
  {
    // The scope ends this registration as soon as exec returns, before the window is destroyed.
    const RunningDialog running(this);
    nQtResult = pDialog->exec();
  }
  // EndDialog's value wins. If Qt closed the dialog itself, as on Escape, Rejected becomes
  // IDCANCEL.
  const int nResult = m_nResult != -1 ? m_nResult : (nQtResult == QDialog::Accepted ? IDOK : IDCANCEL);
  DestroyWindow();
  return nResult;
}

void CDialog::EndDialog(int nResult) {
  // Stored before done, because done makes exec return and DoModal then reads it.
  m_nResult = nResult;
  if (QDialog* pDialog = GetDialog()) pDialog->done(nResult);
}

}  // namespace ui
