// The partition dialog's procedure: moves the texts of partition_texts.h into
// the controls of template 103 (MEGA-SCSI) or 104 (Sunrise IDE, Nextor, MBR:
// a fifth column with the type), through the wide calls so that they read the
// same in every code page, and turns OK into the device's selection.
#include <windows.h>
#include <commctrl.h>

#include "ui/partition_dialog.h"

#include "device/image_device.h"
#include "ui/dialog_ids.h"
#include "ui/partition_texts.h"

namespace velk {

static_assert(kPartitionDialogTemplate == IDD_PARTITION_DIALOG);
static_assert(kLayoutDialogTemplate == IDD_LAYOUT_DIALOG);

// Both are set by WM_INITDIALOG and read by the later commands, whose messages carry no device.
// They are not cleared when the dialog ends.
ImageDevice* dialogDevice = nullptr;
Window listView = nullptr;

namespace {

constexpr DWORD kExtendedStyles = LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT;

// Alignment and width in pixels, as LVCOLUMNW takes them in fmt and cx.
struct Column {
  int format;
  int width;
};
constexpr Column kColumns[4] = {
    {LVCFMT_LEFT, 30}, {LVCFMT_RIGHT, 100}, {LVCFMT_RIGHT, 100}, {LVCFMT_RIGHT, 100}};
// Template 104: a number column wide enough for its title, sector and size
// columns for any 32-bit value ("-2147483648sec", "2097152.00 Mbytes"), and
// the type column.
constexpr int kTypeColumn = 4;
constexpr Column kLayoutColumns[5] = {{LVCFMT_LEFT, 36},
                                      {LVCFMT_RIGHT, 120},
                                      {LVCFMT_RIGHT, 120},
                                      {LVCFMT_RIGHT, 120},
                                      {LVCFMT_LEFT, 60}};

// The controls take WCHAR texts; ui::Text holds the same UTF-16 units.
static_assert(sizeof(WCHAR) == sizeof(char16_t));
// A private WCHAR copy, cut to 63 units and a terminator. The messages below take a pointer into
// it, so the object has to live until the send returns; a temporary lasts to the end of the full
// expression, which is long enough.
struct WideText {
  WCHAR units[ui::kTextSize];
  explicit WideText(const char16_t* text) {
    int i = 0;
    for (; i < ui::kTextSize - 1 && text[i] != u'\0'; ++i) units[i] = text[i];
    units[i] = L'\0';
  }
};

LRESULT SendToList(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(static_cast<HWND>(listView), message, wParam, lParam);
}

// Fills a cell of a row that exists already: LVM_SETITEMW changes items and does not create them,
// so LVM_INSERTITEMW has to come first.
void SetSubItem(int row, int subItem, const ui::Text& text) {
  WideText wide(text);
  LVITEMW item = {};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = subItem;
  item.pszText = wide.units;
  SendToList(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Stores the dialog's context, then sets the labels, the columns and the rows in that order. The
// one buffer, text, is reused throughout, which works because each WideText is a copy.
void Initialise(HWND dialog, ImageDevice* device) {
  dialogDevice = device;
  listView = ::GetDlgItem(dialog, IDC_PARTITION_LIST);
  if (listView == nullptr) return;

  // A PC-style layout names itself in the format label and adds the type column.
  const char16_t* layoutLabel = ui::LayoutLabelText(device->layout);
  // Null means template 104's extra column is absent; this one flag picks the label, the widths,
  // the column count and the fifth cell, so that they cannot disagree.
  const bool typeColumn = layoutLabel != nullptr;

  ui::Text text;
  ui::FormatCapacityText(text, device->fileSize);
  ::SetDlgItemTextW(dialog, IDC_CAPACITY_LABEL, WideText(text).units);
  ::SetDlgItemTextW(
      dialog, IDC_FORMAT_LABEL,
      WideText(typeColumn ? layoutLabel : ui::FormatLabelText(device->pseudoAspi)).units);

  // The styles the list already has are read and kept; the new ones are added to them.
  const LRESULT styles = SendToList(LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  SendToList(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(styles | kExtendedStyles));

  const int columnCount = typeColumn ? 5 : 4;
  // The index and iSubItem are both n, so the subitem numbers passed to SetSubItem below are
  // column positions too. Index 4 takes its title from kTypeColumnTitle, as kColumnTitles ends at
  // 3.
  for (int n = 0; n < columnCount; ++n) {
    WideText title(n == kTypeColumn ? ui::kTypeColumnTitle : ui::kColumnTitles[n]);
    const Column& place = typeColumn ? kLayoutColumns[n] : kColumns[n];
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = place.format;
    column.cx = place.width;
    column.pszText = title.units;
    column.iSubItem = n;
    SendToList(LVM_INSERTCOLUMNW, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&column));
  }

  // Row i is partition i. Confirm relies on this when it stores the row number as the selection.
  for (int i = 0; i < device->partitionCount; ++i) {
    const PartitionRecord& record = device->partitions[i];
    ui::FormatPartitionNumber(text, i, false);
    WideText number(text);
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.iSubItem = 0;
    item.pszText = number.units;
    SendToList(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    ui::FormatStartSector(text, record.startSector);
    SetSubItem(i, 1, text);
    ui::FormatEndSector(text, record.startSector, record.sectorCount);
    SetSubItem(i, 2, text);
    ui::FormatSizeText(text, record.sectorCount);
    SetSubItem(i, 3, text);
    if (typeColumn) {
      ui::FormatPartitionType(text, record.type);
      SetSubItem(i, kTypeColumn, text);
    }
  }
}

// Rewrites the first column alone, from the check box's present state, so a repeated notification
// gives the same texts. Row 10 changes between "0A" and "010".
void SwitchNumberBase(HWND dialog) {
  const bool decimal = ::IsDlgButtonChecked(dialog, IDC_DECIMAL_NUMBERS) == BST_CHECKED;
  ui::Text text;
  for (int i = 0; i < dialogDevice->partitionCount; ++i) {
    ui::FormatPartitionNumber(text, i, decimal);
    WideText number(text);
    LVITEMW item = {};
    // LVM_SETITEMTEXTW takes the row in wParam and reads just the subitem and the text, so no mask
    // is set.
    item.iSubItem = 0;
    item.pszText = number.units;
    SendToList(LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
}

void Confirm(HWND dialog) {
  // Starting from -1 makes the search include row 0; the result is -1 when no row is selected.
  const int row = static_cast<int>(
      SendToList(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
  // OK without a valid row does nothing, and the dialog stays open.
  if (row < 0 || row >= dialogDevice->partitionCount) return;
  // Stored before the dialog ends, since result 1 promises a set selection.
  dialogDevice->selectedPartition = row;
  ::EndDialog(dialog, IDOK);
}

}  // namespace

std::intptr_t VELK_CALLBACK PartitionDialogProc(Window window, unsigned int message,
                                                std::uintptr_t wParam, std::intptr_t lParam) {
  HWND dialog = static_cast<HWND>(window);
  switch (message) {
    case WM_INITDIALOG:
      // For this message lParam is the initParam given to DialogBoxParamW, here the device.
      Initialise(dialog, reinterpret_cast<ImageDevice*>(lParam));
      return TRUE;
    case WM_COMMAND:
      // The low word is the control's identifier; the notification code in the high word is not
      // looked at.
      switch (LOWORD(wParam)) {
        case IDC_DECIMAL_NUMBERS:
          SwitchNumberBase(dialog);
          return FALSE;
        case IDOK:
          Confirm(dialog);
          return FALSE;
        case IDCANCEL:
          ::EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      ::EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace velk
