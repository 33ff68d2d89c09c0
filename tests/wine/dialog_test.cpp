// The partition dialog of MEGA-SCSI images, through the real velk.dll: its
// template in the library, the dialog as the platform creates it, the list
// and labels it fills in, the number-base switch, and every way of ending it.
// The texts are read back through the wide calls, so that the same checks run
// outside Japan too (tests/wine/run with VELK_WINE_LOCALE=en_US.UTF-8).
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "host/device_calls.h"
#include "dialog_driver.h"
#include "images/image_builder.h"
#include "host_files.h"
#include "velk_host.h"

namespace {

namespace fx = velk::fixtures;

constexpr int kDecimalBox = 1007;
constexpr int kPartitionList = 1006;
constexpr int kCapacityLabel = 1008;
constexpr int kFormatLabel = 1009;

// " MEGA-SCSI パーティション" (partition), in Shift JIS, as the device's name has it
const std::string kNameInfix =
    " MEGA-SCSI \x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93";

// Eight bytes at the first sector of partition i, different for every i.
std::vector<std::uint8_t> Marker(int i) {
  return {'P', 'A', 'R', 'T', static_cast<std::uint8_t>(i), 0xA5,
          static_cast<std::uint8_t>(~i), 0x5A};
}

// Writes the image with marker i at the first sector of row i, for the rows
// that start inside the file (past sector 0). Empty on failure.
std::string WriteMarked(const std::string& name, fx::Image image,
                        const std::vector<std::uint32_t>& starts, std::uint64_t fileSize) {
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(starts[i]) * 512;
    if (at != 0 && at + 8 <= fileSize) image.Put(at, Marker(static_cast<int>(i)));
  }
  const std::string path = WorkPath(name);
  if (!WriteImageFile(path, image)) return std::string();
  return path;
}

// Writes the image with a marker at the start of every partition that lies
// inside the file (past sector 0), optionally read-only. Empty on failure.
std::string WriteMegaScsi(const std::string& name, const fx::MegaScsiLayout& layout,
                          bool readOnly = false) {
  std::vector<std::uint32_t> starts;
  for (const auto& partition : layout.partitions) starts.push_back(partition.startSector);
  const std::string path = WriteMarked(name, fx::MegaScsiImage(layout), starts, layout.fileSize);
  if (path.empty()) return path;
  if (readOnly && !SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) return std::string();
  return path;
}

// Three partitions that fill the default 40 MiB image.
fx::MegaScsiLayout ThreePartitions() {
  fx::MegaScsiLayout layout;
  layout.partitions = {{2048, 20480}, {22528, 20480}, {43008, 38912}};
  return layout;
}

// The first 8 bytes of the device; a box that the read shows is dismissed
// and makes the result empty.
std::vector<std::uint8_t> ReadAtZero(VelkDevice* device) {
  BoxCapture capture;
  std::vector<std::uint8_t> bytes(8);
  if (!ReadAt(device, 0, bytes.data(), 8) || !capture.boxes().empty()) bytes.clear();
  return bytes;
}

std::string Hex2(int i) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(i >> 4) & 15], digits[i & 15]};
}

std::string Dec3(int i) {
  return {static_cast<char>('0' + i / 100), static_cast<char>('0' + i / 10 % 10),
          static_cast<char>('0' + i % 10)};
}

// A cell's text as both kinds of host read it. The cells hold ASCII, which
// reads the same through the ANSI and the wide calls in every code page; when
// the two differ, both come back, so that the comparison fails.
std::string CellText(HWND list, int row, int subItem) {
  const std::string ansi = ItemTextA(list, row, subItem);
  const std::wstring wide = ItemTextW(list, row, subItem);
  if (wide == std::wstring(ansi.begin(), ansi.end())) return ansi;
  return "ANSI " + check::Show(ansi) + ", wide " + check::Show(wide);
}

// Japanese, in code page 932, unless the runner's VELK_WINE_LOCALE names
// another locale. Outside Japan only the wide calls can read the Japanese.
bool JapaneseRun() {
  char locale[64] = {};
  const DWORD n = GetEnvironmentVariableA("VELK_WINE_LOCALE", locale, sizeof locale);
  return n == 0 || n >= sizeof locale || std::strncmp(locale, "ja_JP", 5) == 0;
}

// The checks that hold after every visit: the dialog was shown, owned by the
// host's window, which was disabled meanwhile, and the steps ended it.
void CheckVisitEnded(const DialogVisit& visit, int steps) {
  CHECK(visit.dialog != nullptr);
  CHECK(!visit.timedOut);
  CHECK_EQ(steps, visit.stepsRun);
  CHECK(!visit.dialogAliveAfterSteps);
  CHECK_EQ(static_cast<const void*>(HostWindow()), static_cast<const void*>(visit.owner));
  CHECK(!visit.ownerEnabled);
  CHECK(visit.dialog == nullptr || !IsWindow(visit.dialog));
  CHECK(IsWindowEnabled(HostWindow()));
}

bool ReplyIs(const VelkOpenReply& reply, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return reply.values[0] == a && reply.values[1] == b && reply.values[2] == c;
}

// A visit that ended in OK on `row`: no boxes, a device on that row's
// partition under `name`, released here. False when there is no device.
bool CheckOpenedRow(const DialogVisit& visit, int steps, int row, const std::string& name) {
  CheckVisitEnded(visit, steps);
  CheckBoxes({}, visit.boxes);
  REQUIRE_OR_RETURN(visit.device != nullptr, false);
  CHECK(ReplyIs(visit.reply, 1, 0, 0));
  CHECK(ReadAtZero(visit.device) == Marker(row));
  CHECK_EQ(name, std::string(visit.device->GetDeviceName()));
  visit.device->Release();
  return true;
}

// A visit that ended without a device: the failed open's reply, no boxes,
// and the file let go.
void CheckCancelled(const DialogVisit& visit, int steps, const std::string& path) {
  CheckVisitEnded(visit, steps);
  CHECK(visit.device == nullptr);
  CHECK(ReplyIs(visit.reply, 7, 8, 9));
  CheckBoxes({}, visit.boxes);
  CHECK(OpensExclusivelyForWriting(path));  // the failed open let the file go
}

// The dialog window as the platform creates it from a template: its class,
// title and style, a client area of the template's dialog units, centred on
// the work area, and the template's font.
void CheckDialogWindow(HWND dialog, const wchar_t* title, short width, short height) {
  char className[64] = {};
  GetClassNameA(dialog, className, sizeof className);
  CHECK_EQ(std::string("#32770"), std::string(className));
  CHECK_EQ(std::wstring(title), TextW(dialog));
  const LONG style = GetWindowLongA(dialog, GWL_STYLE);
  const LONG wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  CHECK_EQ(wanted, style & wanted);
  CHECK_EQ(0L, style & WS_CHILD);

  RECT units = {0, 0, width, height};
  MapDialogRect(dialog, &units);
  RECT client;
  GetClientRect(dialog, &client);
  CHECK_EQ(units.right, client.right);
  CHECK_EQ(units.bottom, client.bottom);
  RECT frame, work;
  GetWindowRect(dialog, &frame);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  CHECK(std::abs((frame.left + frame.right) - (work.left + work.right)) <= 2);
  CHECK(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)) <= 2);

  LOGFONTW font = {};
  HFONT handle = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  CHECK(handle != nullptr && GetObjectW(handle, sizeof font, &font) != 0);
  CHECK_EQ(std::wstring(L"ＭＳ Ｐゴシック"), std::wstring(font.lfFaceName));
}

// The state a dialog opens in: focus on the first tab stop, the box clear,
// no row selected.
void CheckAsOpened(HWND dialog) {
  CHECK(GetFocus() == GetDlgItem(dialog, kDecimalBox));
  CHECK_EQ(static_cast<UINT>(BST_UNCHECKED), IsDlgButtonChecked(dialog, kDecimalBox));
  CHECK_EQ(-1, SelectedRow(GetDlgItem(dialog, kPartitionList)));
}

// A column of the partition list as both kinds of host read it.
struct Column {
  const char* titleShiftJis;
  const wchar_t* title;
  int format;
  int width;
};

// The list's extended styles and its columns, in order, against the table.
// False when a column cannot be read.
bool CheckColumns(HWND list, const std::vector<Column>& columns) {
  const LRESULT extended = SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  CHECK_EQ(0x31L, static_cast<long>(extended & 0x31));
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  CHECK_EQ(static_cast<long>(columns.size()),
           static_cast<long>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)));
  for (int n = 0; n < static_cast<int>(columns.size()); ++n) {
    const Column& want = columns[static_cast<std::size_t>(n)];
    check::Case row("column " + std::to_string(n));
    char title[64] = {};
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.pszText = title;
    column.cchTextMax = sizeof title;
    REQUIRE_OR_RETURN(SendMessageA(list, LVM_GETCOLUMNA, n, reinterpret_cast<LPARAM>(&column)) != 0,
                      false);
    // An ANSI host reads the titles in Shift JIS in Japan.
    if (JapaneseRun()) CHECK_EQ(std::string(want.titleShiftJis), std::string(title));
    CHECK_EQ(want.format, column.fmt & LVCFMT_JUSTIFYMASK);
    CHECK_EQ(want.width, column.cx);
    CHECK_EQ(n, column.iSubItem);
    wchar_t wide[64] = {};
    LVCOLUMNW columnW = {};
    columnW.mask = LVCF_TEXT;
    columnW.pszText = wide;
    columnW.cchTextMax = 64;
    SendMessageW(list, LVM_GETCOLUMNW, n, reinterpret_cast<LPARAM>(&columnW));
    CHECK_EQ(std::wstring(want.title), std::wstring(wide));
  }
  return true;
}

// The list's rows, every cell, against the table; a failure names the row
// and the column, after `name` where the caller checks several lists.
void CheckRows(HWND list, const std::vector<std::vector<const char*>>& rows,
               const std::string& name) {
  CHECK_EQ(static_cast<int>(rows.size()), RowCount(list));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t column = 0; column < rows[i].size(); ++column) {
      check::Case cell(name + "row " + std::to_string(i) + ", column " + std::to_string(column));
      CHECK_EQ(std::string(rows[i][column]),
               CellText(list, static_cast<int>(i), static_cast<int>(column)));
    }
  }
}

// The steps through a dialog whose list has no rows: its columns and labels,
// then OK, and Enter after ticking the box, leave it open; `end` ends it.
std::vector<DialogStep> NoRowsSteps(long columns, const wchar_t* capacity, const wchar_t* format,
                                    const DialogStep& end) {
  return {[=](HWND dialog) {
            HWND list = GetDlgItem(dialog, kPartitionList);
            HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
            CHECK_EQ(columns, static_cast<long>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)));
            CHECK_EQ(0, RowCount(list));
            CHECK_EQ(std::wstring(capacity), TextW(GetDlgItem(dialog, kCapacityLabel)));
            CHECK_EQ(std::wstring(format), TextW(GetDlgItem(dialog, kFormatLabel)));
            Click(dialog, IDOK);
          },
          [](HWND dialog) {
            CHECK(IsWindowVisible(dialog));
            Click(dialog, kDecimalBox);
            PressKey(dialog, VK_RETURN);
          },
          [=](HWND dialog) {
            CHECK(IsWindowVisible(dialog));
            CHECK_EQ(0, RowCount(GetDlgItem(dialog, kPartitionList)));
            end(dialog);
          }};
}

// The run is in the code page that the runner asked for, so that a run meant
// for outside Japan cannot pass in the Japanese code page, nor the other way.
TEST(PartitionDialogRunsInTheRunnersCodePage) {
  CHECK_EQ(JapaneseRun(), GetACP() == 932u);
}

// ---------------------------------------------------------------------------
// The template in the library's resources.

struct Reader {
  const std::uint8_t* at;
  std::uint16_t Word() {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    at += 2;
    return v;
  }
  std::uint32_t Dword() { return Word() | static_cast<std::uint32_t>(Word()) << 16; }
  // A name or an ordinal; an ordinal comes back as "#n".
  std::wstring NameOrOrdinal() {
    const std::uint16_t first = Word();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text;
    for (std::uint16_t c = first; c != 0; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }
  void AlignDword(const std::uint8_t* base) {
    while ((at - base) % 4 != 0) ++at;
  }
};

// The predefined classes by their ordinals, so that either form compares.
std::wstring ClassName(const std::wstring& raw) {
  if (raw == L"#128") return L"Button";
  if (raw == L"#130") return L"Static";
  return raw;
}

struct TemplateControl {
  const char* name;
  int id;
  const wchar_t* className;
  DWORD style;
  const wchar_t* text;
  short x, y, cx, cy;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
const TemplateControl kTemplate[9] = {
    {"found-areas text", -1, L"Static", kChild | SS_LEFT | WS_GROUP,
     L"以下の領域が見つかりました", 4, 2, 85, 8},
    {"decimal box", 1007, L"Button", kChild | BS_AUTOCHECKBOX | WS_TABSTOP,
     L"パーティション番号を10進数で表示(&D)", 116, 1, 128, 10},
    {"partition list", 1006, L"SysListView32",
     kChild | LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, L"List1", 4, 12, 242, 112},
    {"capacity text", -1, L"Static", kChild | SS_LEFT | WS_GROUP, L"MEGA-SCSI HDD容量:", 4, 128,
     68, 8},
    {"capacity label", 1008, L"Static", kChild | SS_LEFT | WS_GROUP, L"?", 72, 128, 64, 8},
    {"format text", -1, L"Static", kChild | SS_LEFT | WS_GROUP, L"フォーマット形式: SFORM", 4,
     140, 75, 8},
    {"format label", 1009, L"Static", kChild | SS_LEFT | WS_GROUP, L"?", 80, 140, 56, 8},
    {"Cancel button", IDCANCEL, L"Button", kChild | BS_PUSHBUTTON | WS_TABSTOP,
     L"キャンセル(&C)", 140, 132, 51, 16},
    {"OK button", IDOK, L"Button", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, L"&OK", 193, 132, 51,
     16},
};

std::string Narrow(const std::wstring& text) {
  char buffer[256] = {};
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

// Template `id` in the library's resources: a plain template of nine
// controls, its size, title and font, and the controls against the table.
void CheckTemplateResource(WORD id, const char* title, short width, short height,
                           const TemplateControl (&controls)[9]) {
  HMODULE module = VelkModule();
  REQUIRE(module != nullptr);
  HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id),
                                   MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  REQUIRE(resource != nullptr);
  const auto* base = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, resource)));
  REQUIRE(base != nullptr);
  const DWORD size = SizeofResource(module, resource);
  Reader r{base};
  CHECK(std::memcmp(base, "\x01\x00\xFF\xFF", 4) != 0);  // not an extended template
  CHECK_EQ(static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER |
                              DS_SETFONT),
           static_cast<DWORD>(r.Dword()));
  CHECK_EQ(0u, r.Dword());  // extended styles
  REQUIRE(r.Word() == 9);
  const short x = static_cast<short>(r.Word()), y = static_cast<short>(r.Word());
  const short cx = static_cast<short>(r.Word()), cy = static_cast<short>(r.Word());
  CHECK_EQ(0, x);
  CHECK_EQ(0, y);
  CHECK_EQ(width, cx);
  CHECK_EQ(height, cy);
  CHECK_EQ(std::string(), Narrow(r.NameOrOrdinal()));  // no menu
  CHECK_EQ(std::string(), Narrow(r.NameOrOrdinal()));  // the default dialog class
  CHECK_EQ(std::string(title), Narrow(r.NameOrOrdinal()));
  CHECK_EQ(9, r.Word());
  CHECK_EQ(std::string("ＭＳ Ｐゴシック"), Narrow(r.NameOrOrdinal()));

  for (const TemplateControl& want : controls) {
    check::Case row(want.name);
    r.AlignDword(base);
    REQUIRE(r.at < base + size);
    CHECK_EQ(want.style, static_cast<DWORD>(r.Dword()));
    CHECK_EQ(0u, r.Dword());  // extended styles
    const short cx0 = static_cast<short>(r.Word()), cy0 = static_cast<short>(r.Word());
    const short cw = static_cast<short>(r.Word()), ch = static_cast<short>(r.Word());
    CHECK_EQ(want.x, cx0);
    CHECK_EQ(want.y, cy0);
    CHECK_EQ(want.cx, cw);
    CHECK_EQ(want.cy, ch);
    CHECK_EQ(want.id, static_cast<int>(static_cast<short>(r.Word())));
    // Window class names match regardless of case.
    const std::wstring className = ClassName(r.NameOrOrdinal());
    CHECK_EQ(0, lstrcmpiW(want.className, className.c_str()));
    CHECK_EQ(Narrow(want.text), Narrow(r.NameOrOrdinal()));
    const std::uint16_t extra = r.Word();
    CHECK_EQ(0, extra);
    r.at += extra;
  }
  CHECK(r.at <= base + size);
}

// The control's place in the dialog as the template gives it, each of
// position and size converted from dialog units on its own.
void CheckPlace(HWND dialog, HWND control, const TemplateControl& want) {
  RECT place = {want.x, want.y, want.cx, want.cy};
  MapDialogRect(dialog, &place);
  RECT got;
  GetWindowRect(control, &got);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
  CHECK_EQ(place.left, got.left);
  CHECK_EQ(place.top, got.top);
  CHECK_EQ(place.right, got.right - got.left);
  CHECK_EQ(place.bottom, got.bottom - got.top);
}

TEST(PartitionDialogTemplateResource) {
  CheckTemplateResource(103, "MEGA-SCSI パーティション選択", 249, 151, kTemplate);
}

// Template 104, of the Sunrise IDE, Nextor and MBR disks: 103's controls,
// identifiers, styles and tab order, its own title and texts, wider.
constexpr short kLayoutWidth = 336;
constexpr short kLayoutHeight = 151;
const TemplateControl kLayoutTemplate[9] = {
    {"found-areas text", -1, L"Static", kChild | SS_LEFT | WS_GROUP,
     L"以下の領域が見つかりました", 4, 2, 120, 8},
    {"decimal box", 1007, L"Button", kChild | BS_AUTOCHECKBOX | WS_TABSTOP,
     L"パーティション番号を10進数で表示(&D)", 172, 1, 160, 10},
    {"partition list", 1006, L"SysListView32",
     kChild | LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, L"List1", 4, 12, 328, 112},
    {"capacity text", -1, L"Static", kChild | SS_LEFT | WS_GROUP, L"HDD容量:", 4, 128, 44, 8},
    {"capacity label", 1008, L"Static", kChild | SS_LEFT | WS_GROUP, L"?", 50, 128, 80, 8},
    {"format text", -1, L"Static", kChild | SS_LEFT | WS_GROUP, L"パーティション形式:", 4, 140,
     90, 8},
    {"format label", 1009, L"Static", kChild | SS_LEFT | WS_GROUP, L"?", 96, 140, 80, 8},
    {"Cancel button", IDCANCEL, L"Button", kChild | BS_PUSHBUTTON | WS_TABSTOP,
     L"キャンセル(&C)", 209, 132, 60, 16},
    {"OK button", IDOK, L"Button", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, L"&OK", 271, 132, 60,
     16},
};

TEST(PartitionDialogLayoutTemplateResource) {
  CheckTemplateResource(104, "HDD パーティション選択", kLayoutWidth, kLayoutHeight,
                        kLayoutTemplate);
}

// ---------------------------------------------------------------------------
// The dialog as the platform creates it.

TEST(PartitionDialogAsCreated) {
  const std::string path = WriteMegaScsi("dialog-created.img", ThreePartitions());
  REQUIRE(!path.empty());
  const DialogVisit visit = OpenThroughDialog(path, {[](HWND dialog) {
    CheckDialogWindow(dialog, L"MEGA-SCSI パーティション選択", 249, 151);

    struct Expected {
      const char* name;
      int id;
      const char* className;
      const wchar_t* text;  // null: set at run time, checked elsewhere
      LONG typeMask, type, flags;
    };
    const Expected controls[9] = {
        {"found-areas text", -1, "Static", L"以下の領域が見つかりました", SS_TYPEMASK, SS_LEFT,
         WS_GROUP},
        {"decimal box", 1007, "Button", L"パーティション番号を10進数で表示(&D)", BS_TYPEMASK,
         BS_AUTOCHECKBOX, WS_TABSTOP},
        {"partition list", 1006, "SysListView32", nullptr, LVS_TYPEMASK, LVS_REPORT,
         LVS_SINGLESEL | WS_TABSTOP},
        {"capacity text", -1, "Static", L"MEGA-SCSI HDD容量:", SS_TYPEMASK, SS_LEFT, WS_GROUP},
        {"capacity label", 1008, "Static", nullptr, SS_TYPEMASK, SS_LEFT, WS_GROUP},
        {"format text", -1, "Static", L"フォーマット形式: SFORM", SS_TYPEMASK, SS_LEFT, WS_GROUP},
        {"format label", 1009, "Static", nullptr, SS_TYPEMASK, SS_LEFT, WS_GROUP},
        {"Cancel button", IDCANCEL, "Button", L"キャンセル(&C)", BS_TYPEMASK, BS_PUSHBUTTON,
         WS_TABSTOP},
        {"OK button", IDOK, "Button", L"&OK", BS_TYPEMASK, BS_DEFPUSHBUTTON, WS_TABSTOP},
    };
    HWND child = GetWindow(dialog, GW_CHILD);
    for (int n = 0; n < 9; ++n) {
      const Expected& want = controls[n];
      check::Case row(want.name);
      REQUIRE(child != nullptr);
      CHECK_EQ(want.id, static_cast<int>(static_cast<short>(GetDlgCtrlID(child))));
      char className[64] = {};
      GetClassNameA(child, className, sizeof className);
      CHECK_EQ(std::string(want.className), std::string(className));
      if (want.text != nullptr) CHECK_EQ(std::wstring(want.text), TextW(child));
      const LONG childStyle = GetWindowLongA(child, GWL_STYLE);
      CHECK_EQ(static_cast<LONG>(WS_CHILD | WS_VISIBLE), childStyle & (WS_CHILD | WS_VISIBLE));
      CHECK_EQ(want.type, childStyle & want.typeMask);
      CHECK_EQ(want.flags, childStyle & want.flags);
      if (want.id == kPartitionList) {
        // The list view may turn its WS_BORDER into a client edge; bordered either way.
        CHECK((childStyle & WS_BORDER) != 0 ||
              (GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0);
      }
      CheckPlace(dialog, child, kTemplate[n]);
      child = GetWindow(child, GW_HWNDNEXT);
    }
    CHECK(child == nullptr);  // nine controls, no more

    CheckAsOpened(dialog);
    Click(dialog, IDCANCEL);
  }});
  CheckVisitEnded(visit, 1);
  CHECK(visit.device == nullptr);
  RemoveFile(path);
}

// ---------------------------------------------------------------------------
// What the dialog fills in.

TEST(PartitionDialogListsEveryPartition) {
  fx::MegaScsiLayout layout;
  layout.partitions = {{2048, 40960}, {43008, 2047}, {100, 0},       {0, 0},
                       {16777215, 16777215}, {45056, 1}, {45057, 4095}};
  const std::vector<std::vector<const char*>> rows = {  // number, start, end, size
      {"00", "2048sec", "43007sec", "20.00 Mbytes"},
      {"01", "43008sec", "45054sec", "1023.5 Kbytes"},
      {"02", "100sec", "99sec", "0.0 Kbytes"},
      {"03", "0sec", "-1sec", "0.0 Kbytes"},
      {"04", "16777215sec", "33554429sec", "8192.00 Mbytes"},
      {"05", "45056sec", "45056sec", "0.5 Kbytes"},
      {"06", "45057sec", "49151sec", "2.00 Mbytes"},
  };
  const std::string path = WriteMegaScsi("dialog-list.img", layout);
  REQUIRE(!path.empty());
  const DialogVisit visit = OpenThroughDialog(path, {[&](HWND dialog) {
    HWND list = GetDlgItem(dialog, kPartitionList);
    REQUIRE(list != nullptr);
    const std::vector<Column> columns = {
        {"No.", L"No.", LVCFMT_LEFT, 30},
        {"\x8A\x4A\x8E\x6E\x83\x5A\x83\x4E\x83\x5E", L"開始セクタ", LVCFMT_RIGHT, 100},  // 開始セクタ
        {"\x8F\x49\x97\xB9\x83\x5A\x83\x4E\x83\x5E", L"終了セクタ", LVCFMT_RIGHT, 100},  // 終了セクタ
        {"\x97\x65\x97\xCA", L"容量", LVCFMT_RIGHT, 100},                                // 容量
    };
    if (!CheckColumns(list, columns)) return;
    CheckRows(list, rows, "");
    Click(dialog, IDCANCEL);
  }});
  CheckVisitEnded(visit, 1);
  RemoveFile(path);
}

TEST(PartitionDialogCapacityAndFormatLabels) {
  struct Case {
    const char* name;
    std::uint64_t fileSize;
    std::uint32_t secondBoot;
    const char* secondBootOem;
    const wchar_t* capacity;
    const wchar_t* format;
  };
  const Case cases[] = {
      {"40 MiB, v0.02", 41943040, 0, "MEGASCSI", L"40 MB", L"v0.02"},
      {"1.5 MiB", 1572864, 0, "MEGASCSI", L"1 MB", L"v0.02"},
      {"2 MiB less a byte, v0.05", 2097151, 2048, "MEGASCSI", L"1 MB", L"v0.05 似非ASPI"},
      {"2 MiB, second boot sector of another name", 2097152, 2048, "MEGASCSX", L"2 MB",
       L"v0.02"},
      {"4 GiB, v0.05", 4294967296ull, 8388600, "MEGASCSI", L"4096 MB", L"v0.05 似非ASPI"},
  };
  for (const Case& c : cases) {
    check::Case row(c.name);
    fx::MegaScsiLayout layout;
    layout.fileSize = c.fileSize;
    layout.secondBootSector = c.secondBoot;
    layout.secondBootOem = c.secondBootOem;
    layout.partitions = {{3000, 1024}};  // clear of the second boot sector at 2,048
    const std::string path = WriteMegaScsi("dialog-labels.img", layout);
    REQUIRE(!path.empty());
    std::wstring capacity, format;
    const DialogVisit visit = OpenThroughDialog(path, {[&](HWND dialog) {
      capacity = TextW(GetDlgItem(dialog, kCapacityLabel));
      format = TextW(GetDlgItem(dialog, kFormatLabel));
      Click(dialog, IDCANCEL);
    }});
    CheckVisitEnded(visit, 1);
    CHECK_EQ(std::wstring(c.capacity), capacity);
    CHECK_EQ(std::wstring(c.format), format);
    RemoveFile(path);
  }
}

// ---------------------------------------------------------------------------
// The number-base switch, with the largest table: 256 partitions.

TEST(PartitionDialogDecimalBoxSwitchesNumbers) {
  fx::MegaScsiLayout layout;
  layout.partitions.clear();
  for (std::uint32_t i = 0; i < 256; ++i) layout.partitions.push_back({2048 + 256 * i, 256});
  const std::string path = WriteMegaScsi("dialog-256.img", layout);
  REQUIRE(!path.empty());

  // Every row's number, or the first row that differs.
  auto numbers = [](HWND list, bool decimal) {
    for (int i = 0; i < 256; ++i) {
      const std::string want = decimal ? Dec3(i) : Hex2(i);
      const std::string got = CellText(list, i, 0);
      if (got != want) return "row " + std::to_string(i) + ": " + got + " instead of " + want;
    }
    return std::string("all rows");
  };
  const DialogVisit visit = OpenThroughDialog(
      path,
      {[&](HWND dialog) {
         check::Case row("as opened");
         HWND list = GetDlgItem(dialog, kPartitionList);
         CHECK_EQ(256, RowCount(list));
         CHECK_EQ(std::string("all rows"), numbers(list, false));
         CHECK_EQ(std::string("0A"), CellText(list, 10, 0));
         CHECK_EQ(std::string("FF"), CellText(list, 255, 0));
         SelectRow(list, 10);
         Click(dialog, kDecimalBox);
       },
       [&](HWND dialog) {
         check::Case row("box ticked");
         HWND list = GetDlgItem(dialog, kPartitionList);
         CHECK_EQ(static_cast<UINT>(BST_CHECKED), IsDlgButtonChecked(dialog, kDecimalBox));
         CHECK_EQ(std::string("all rows"), numbers(list, true));
         CHECK_EQ(std::string("010"), CellText(list, 10, 0));
         CHECK_EQ(std::string("255"), CellText(list, 255, 0));
         // The other columns and the selection stay.
         CHECK_EQ(std::string("4608sec"), CellText(list, 10, 1));
         CHECK_EQ(std::string("4863sec"), CellText(list, 10, 2));
         CHECK_EQ(std::string("128.0 Kbytes"), CellText(list, 10, 3));
         CHECK_EQ(10, SelectedRow(list));
         CHECK_EQ(256, RowCount(list));
         // This time the keyboard: Space on the box, which has the focus.
         SetFocus(GetDlgItem(dialog, kDecimalBox));
         PressKey(dialog, VK_SPACE);
       },
       [&](HWND dialog) {
         check::Case row("box cleared again with Space");
         HWND list = GetDlgItem(dialog, kPartitionList);
         CHECK_EQ(static_cast<UINT>(BST_UNCHECKED), IsDlgButtonChecked(dialog, kDecimalBox));
         CHECK_EQ(std::string("all rows"), numbers(list, false));
         CHECK_EQ(10, SelectedRow(list));
         Click(dialog, IDOK);
       }});
  CheckVisitEnded(visit, 3);
  REQUIRE(visit.device != nullptr);
  CHECK(ReadAtZero(visit.device) == Marker(10));
  CHECK_EQ(path + kNameInfix + "10(0xa)", std::string(visit.device->GetDeviceName()));
  visit.device->Release();
  RemoveFile(path);
}

// ---------------------------------------------------------------------------
// Ending the dialog.

TEST(PartitionDialogOkOpensTheSelectedPartition) {
  struct Case {
    const char* name;
    int row;
    bool enterKey;  // Enter through the default button instead of a click on OK
    const char* nameSuffix;
  };
  const Case cases[] = {
      {"first row, OK button", 0, false, "0(0)"},
      {"last row, OK button", 2, false, "2(0x2)"},
      {"middle row, Enter key", 1, true, "1(0x1)"},
  };
  const std::string path = WriteMegaScsi("dialog-ok.img", ThreePartitions());
  REQUIRE(!path.empty());
  for (const Case& c : cases) {
    check::Case row(c.name);
    const DialogVisit visit = OpenThroughDialog(path, {[&](HWND dialog) {
      SelectRow(GetDlgItem(dialog, kPartitionList), c.row);
      if (c.enterKey)
        PressKey(dialog, VK_RETURN);
      else
        Click(dialog, IDOK);
    }});
    if (!CheckOpenedRow(visit, 1, c.row, path + kNameInfix + c.nameSuffix)) return;
  }
  RemoveFile(path);
}

TEST(PartitionDialogOkWithoutASelectionStaysOpen) {
  const std::string path = WriteMegaScsi("dialog-ok-none.img", ThreePartitions());
  REQUIRE(!path.empty());
  const DialogVisit visit = OpenThroughDialog(
      path, {[](HWND dialog) { Click(dialog, IDOK); },
             [](HWND dialog) {
               CHECK(IsWindowVisible(dialog));
               PressKey(dialog, VK_RETURN);
             },
             [](HWND dialog) {
               CHECK(IsWindowVisible(dialog));
               SelectRow(GetDlgItem(dialog, kPartitionList), 1);
               Click(dialog, IDOK);
             }});
  CheckVisitEnded(visit, 3);
  REQUIRE(visit.device != nullptr);
  CHECK(ReadAtZero(visit.device) == Marker(1));
  visit.device->Release();
  RemoveFile(path);
}

TEST(PartitionDialogWithNoPartitions) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> table;
  };
  const Case cases[] = {
      {"table file of 0 bytes", {}},
      {"table file of 15 bytes", std::vector<std::uint8_t>(15, 0x11)},
  };
  for (const Case& c : cases) {
    check::Case row(c.name);
    fx::MegaScsiLayout layout;
    layout.partitions.clear();
    layout.tableBytes = c.table;
    const std::string path = WriteMegaScsi("dialog-empty.img", layout);
    REQUIRE(!path.empty());
    const DialogVisit visit = OpenThroughDialog(
        path, NoRowsSteps(4, L"40 MB", L"v0.02", [](HWND dialog) { Click(dialog, IDCANCEL); }));
    CheckVisitEnded(visit, 3);
    CHECK(visit.device == nullptr);
    CheckBoxes({}, visit.boxes);
    RemoveFile(path);
  }
}

TEST(PartitionDialogCancelEscAndCloseGiveNull) {
  struct Case {
    const char* name;
    DialogStep end;
  };
  const Case cases[] = {
      {"Cancel button", [](HWND dialog) { Click(dialog, IDCANCEL); }},
      {"Esc key", [](HWND dialog) { PressKey(dialog, VK_ESCAPE); }},
      {"close box", [](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"Cancel after selecting a row",
       [](HWND dialog) {
         SelectRow(GetDlgItem(dialog, kPartitionList), 2);
         Click(dialog, IDCANCEL);
       }},
      {"Esc after ticking the decimal box",
       [](HWND dialog) {
         SelectRow(GetDlgItem(dialog, kPartitionList), 1);
         Click(dialog, kDecimalBox);
         PressKey(dialog, VK_ESCAPE);
       }},
  };
  const std::string path = WriteMegaScsi("dialog-cancel.img", ThreePartitions());
  REQUIRE(!path.empty());
  for (const Case& c : cases) {
    check::Case row(c.name);
    const DialogVisit visit = OpenThroughDialog(path, {c.end});
    CheckCancelled(visit, 1, path);
  }
  RemoveFile(path);
}

TEST(PartitionDialogReadOnlyNoticeFollowsOk) {
  struct Case {
    const char* name;
    bool confirm;
  };
  const Case cases[] = {{"OK", true}, {"Cancel", false}};
  for (const Case& c : cases) {
    check::Case row(c.name);
    const std::string path = WriteMegaScsi("dialog-readonly.img", ThreePartitions(), true);
    REQUIRE(!path.empty());
    const DialogVisit visit = OpenThroughDialog(path, {[&](HWND dialog) {
      SelectRow(GetDlgItem(dialog, kPartitionList), 1);
      Click(dialog, c.confirm ? IDOK : IDCANCEL);
    }});
    CheckVisitEnded(visit, 1);
    CHECK_EQ(static_cast<std::size_t>(0), visit.boxesWhileShown);
    if (c.confirm) {
      CheckBoxes({{"Open with read-only mode", false}}, visit.boxes);
      REQUIRE(visit.device != nullptr);
      CHECK(visit.device->IsReadOnly());
      CHECK(ReadAtZero(visit.device) == Marker(1));
      visit.device->Release();
    } else {
      CheckBoxes({}, visit.boxes);
      CHECK(visit.device == nullptr);
    }
    RemoveFile(path);
  }
}


// ---------------------------------------------------------------------------
// Template 104: the dialog of Sunrise IDE, Nextor and MBR disks.

// A partition as a test lays it out, and the disks made of them.
struct PcPartition {
  std::uint32_t start;  // absolute first sector
  std::uint32_t count;
  std::uint8_t type;
};
enum class PcKind { SunriseIde, Nextor, Mbr };
struct PcDisk {
  PcKind kind;
  std::vector<PcPartition> primaries;  // Sunrise IDE: partitions 1, 2, ... in order
  std::vector<PcPartition> logicals;   // Nextor and MBR: one extended chain, after them
  std::uint64_t fileSize = 64ull * 1024 * 1024;
  // Sunrise IDE: the primaries' partition numbers; empty: 1, 2, ...
  std::vector<int> slots = {};
};

// The rows that the dialog shows: the primaries, then the logicals.
std::vector<PcPartition> RowsOf(const PcDisk& disk) {
  std::vector<PcPartition> rows = disk.primaries;
  rows.insert(rows.end(), disk.logicals.begin(), disk.logicals.end());
  return rows;
}

// " Nextor パーティション" (partition), in Shift JIS, as the device's name has it
std::string LayoutNameInfix(PcKind kind) {
  const char* word = "\x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93";
  switch (kind) {
    case PcKind::SunriseIde:
      return std::string(" Sunrise IDE ") + word;
    case PcKind::Nextor:
      return std::string(" Nextor ") + word;
    case PcKind::Mbr:
      break;
  }
  return std::string(" MBR ") + word;
}

const wchar_t* LayoutLabel(PcKind kind) {
  return kind == PcKind::SunriseIde ? L"Sunrise IDE" : kind == PcKind::Nextor ? L"Nextor" : L"MBR";
}

// The disk's image from the shared builders: Sunrise IDE slots 1, 2, ...; or
// an MBR (with Nextor's mark for Nextor) of the primaries in slots 0, 1, ...
// and, for the logicals, an extended entry in the next slot (05 for Nextor,
// 0F otherwise) whose chain has a boot record in the sector before each.
fx::Image PcDiskImage(const PcDisk& disk) {
  if (disk.kind == PcKind::SunriseIde) {
    fx::SunriseLayout layout;
    layout.fileSize = disk.fileSize;
    layout.slots.clear();
    for (std::size_t i = 0; i < disk.primaries.size(); ++i) {
      const PcPartition& p = disk.primaries[i];
      const int number = i < disk.slots.size() ? disk.slots[i] : static_cast<int>(i) + 1;
      layout.slots.push_back({number, {0, p.type, p.start, p.count}});
    }
    return fx::SunriseImage(layout);
  }
  fx::MbrLayout layout;
  layout.fileSize = disk.fileSize;
  if (disk.kind == PcKind::Nextor) layout.start = fx::NextorMark();
  int slot = 0;
  for (const PcPartition& p : disk.primaries)
    layout.entries[slot++] = {0, p.type, p.start, p.count};
  if (!disk.logicals.empty()) {
    const std::uint32_t extended = disk.logicals.front().start - 1;
    const PcPartition& last = disk.logicals.back();
    const std::uint8_t type = disk.kind == PcKind::Nextor ? 0x05 : 0x0F;
    layout.entries[slot] = {0, type, extended, last.start + last.count - extended};
    for (std::size_t i = 0; i < disk.logicals.size(); ++i) {
      const PcPartition& p = disk.logicals[i];
      fx::ExtendedBootRecord record;
      record.sector = p.start - 1;
      record.logical = {0, p.type, 1, p.count};
      if (i + 1 < disk.logicals.size()) {
        const PcPartition& next = disk.logicals[i + 1];
        record.link = {0, 0x05, next.start - 1 - extended, next.count + 1};
      }
      layout.records.push_back(record);
    }
  }
  return fx::MbrImage(layout);
}

// Writes the disk with a marker at the start of every row inside the file.
// Empty on failure.
std::string WritePcDisk(const std::string& name, const PcDisk& disk) {
  std::vector<std::uint32_t> starts;
  for (const PcPartition& row : RowsOf(disk)) starts.push_back(row.start);
  return WriteMarked(name, PcDiskImage(disk), starts, disk.fileSize);
}

// A Nextor or MBR disk with two primaries and three logicals of varied types;
// a Sunrise IDE disk with the same five as partitions 1 to 5.
PcDisk FivePartitions(PcKind kind) {
  PcDisk disk{kind, {}, {}};
  const std::vector<PcPartition> all = {{kind == PcKind::Nextor ? 1u : 2048u, 20479, 0x01},
                                        {22528, 16384, 0x06},
                                        {40960, 8192, 0x0E},
                                        {51200, 2047, 0x83},
                                        {55296, 40960, 0x0C}};
  if (kind == PcKind::SunriseIde) {
    disk.primaries = all;
  } else {
    disk.primaries.assign(all.begin(), all.begin() + 2);
    disk.logicals.assign(all.begin() + 2, all.end());
  }
  return disk;
}

constexpr PcKind kPcKinds[] = {PcKind::SunriseIde, PcKind::Nextor, PcKind::Mbr};
const char* KindName(PcKind kind) {
  return kind == PcKind::SunriseIde ? "Sunrise IDE" : kind == PcKind::Nextor ? "Nextor" : "MBR";
}

TEST(PartitionDialogLayoutAsCreated) {
  const std::string path = WritePcDisk("layout-created.img", FivePartitions(PcKind::Mbr));
  REQUIRE(!path.empty());
  const DialogVisit visit = OpenThroughDialog(path, {[](HWND dialog) {
    CheckDialogWindow(dialog, L"HDD パーティション選択", kLayoutWidth, kLayoutHeight);

    // The controls in tab order, with the template's texts, styles and places.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const TemplateControl& want : kLayoutTemplate) {
      check::Case row(want.name);
      REQUIRE(child != nullptr);
      CHECK_EQ(want.id, static_cast<int>(static_cast<short>(GetDlgCtrlID(child))));
      wchar_t childClass[64] = {};
      GetClassNameW(child, childClass, 64);
      CHECK_EQ(0, lstrcmpiW(want.className, childClass));
      const bool setAtRunTime =
          want.id == kPartitionList || want.id == kCapacityLabel || want.id == kFormatLabel;
      if (!setAtRunTime) CHECK_EQ(std::wstring(want.text), TextW(child));
      const LONG childStyle = GetWindowLongA(child, GWL_STYLE);
      // Type and flags as the template has them; the list view may turn its
      // WS_BORDER into a client edge.
      const DWORD kept = want.style & ~static_cast<DWORD>(WS_BORDER);
      CHECK_EQ(static_cast<LONG>(kept), childStyle & static_cast<LONG>(kept));
      CheckPlace(dialog, child, want);
      child = GetWindow(child, GW_HWNDNEXT);
    }
    CHECK(child == nullptr);

    // The five columns: 103's four with a wider number column, and the type.
    HWND list = GetDlgItem(dialog, kPartitionList);
    const std::vector<Column> columns = {
        {"No.", L"No.", LVCFMT_LEFT, 36},
        {"\x8A\x4A\x8E\x6E\x83\x5A\x83\x4E\x83\x5E", L"開始セクタ", LVCFMT_RIGHT, 120},  // 開始セクタ
        {"\x8F\x49\x97\xB9\x83\x5A\x83\x4E\x83\x5E", L"終了セクタ", LVCFMT_RIGHT, 120},  // 終了セクタ
        {"\x97\x65\x97\xCA", L"容量", LVCFMT_RIGHT, 120},                                // 容量
        {"\x8E\xED\x97\xDE", L"種類", LVCFMT_LEFT, 60},                                  // 種類
    };
    if (!CheckColumns(list, columns)) return;

    CheckAsOpened(dialog);
    Click(dialog, IDCANCEL);
  }});
  CheckVisitEnded(visit, 1);
  CHECK(visit.device == nullptr);
  RemoveFile(path);
}

// The type column's texts, the format label of each layout, and 103's texts
// in the other columns, rows in row order.
TEST(PartitionDialogLayoutListsEveryPartition) {
  struct Case {
    const char* name;
    PcDisk disk;
    std::uint64_t fileSize;
    std::vector<std::vector<const char*>> rows;  // number, start, end, size, type
    const wchar_t* capacity;
  };
  const Case cases[] = {
      {"Sunrise IDE, with gaps between the slots' partitions",
       {PcKind::SunriseIde, {{1, 2047, 0x01}, {2048, 2048, 0x06}, {4096, 40960, 0x04},
                             {45056, 1, 0x0E}, {45057, 100, 0xEF}}, {}},
       48ull * 1024 * 1024,
       {{"00", "1sec", "2047sec", "1023.5 Kbytes", "FAT12"},
        {"01", "2048sec", "4095sec", "1.00 Mbytes", "FAT16"},
        {"02", "4096sec", "45055sec", "20.00 Mbytes", "FAT16"},
        {"03", "45056sec", "45056sec", "0.5 Kbytes", "FAT16"},
        {"04", "45057sec", "45156sec", "50.0 Kbytes", "EFh"}},
       L"48 MB"},
      {"Sunrise IDE, partitions 3, 17 and 31: the row, not the partition's number",
       {PcKind::SunriseIde, {{100, 200, 0x01}, {300, 400, 0x0B}, {700, 800, 0x06}}, {}, 0,
        {3, 17, 31}},
       64ull * 1024 * 1024,
       {{"00", "100sec", "299sec", "100.0 Kbytes", "FAT12"},
        {"01", "300sec", "699sec", "200.0 Kbytes", "FAT32"},
        {"02", "700sec", "1499sec", "400.0 Kbytes", "FAT16"}},
       L"64 MB"},
      {"Nextor, primaries and logicals",
       FivePartitions(PcKind::Nextor), 64ull * 1024 * 1024,
       {{"00", "1sec", "20479sec", "10.00 Mbytes", "FAT12"},
        {"01", "22528sec", "38911sec", "8.00 Mbytes", "FAT16"},
        {"02", "40960sec", "49151sec", "4.00 Mbytes", "FAT16"},
        {"03", "51200sec", "53246sec", "1023.5 Kbytes", "83h"},
        {"04", "55296sec", "96255sec", "20.00 Mbytes", "FAT32"}},
       L"64 MB"},
      {"MBR, a partition beyond the file and the largest 32-bit values",
       {PcKind::Mbr, {{2048, 4096, 0x0B}, {0x80000000u, 0x7FFFFFFFu, 0x07}},
        {{8192, 4096, 0x0C}}},
       0x100000000ull + 512,
       {{"00", "2048sec", "6143sec", "2.00 Mbytes", "FAT32"},
        {"01", "-2147483648sec", "-2sec", "1048576.00 Mbytes", "07h"},
        {"02", "8192sec", "12287sec", "2.00 Mbytes", "FAT32"}},
       L"4096 MB"},
  };
  for (const Case& c : cases) {
    check::Case row(c.name);
    PcDisk disk = c.disk;
    disk.fileSize = c.fileSize;
    const std::string path = WritePcDisk("layout-list.img", disk);
    REQUIRE(!path.empty());
    const DialogVisit visit = OpenThroughDialog(path, {[&](HWND dialog) {
      HWND list = GetDlgItem(dialog, kPartitionList);
      CHECK_EQ(std::wstring(c.capacity), TextW(GetDlgItem(dialog, kCapacityLabel)));
      CHECK_EQ(std::wstring(LayoutLabel(disk.kind)), TextW(GetDlgItem(dialog, kFormatLabel)));
      CheckRows(list, c.rows, std::string(c.name) + ", ");
      Click(dialog, IDCANCEL);
    }});
    CheckVisitEnded(visit, 1);
    CHECK(visit.device == nullptr);
    RemoveFile(path);
  }
}

// The width in pixels of a text as the control draws it, in its own font; a
// mnemonic's '&' takes no room.
int DrawnWidth(HWND control, const std::wstring& text) {
  std::wstring drawn;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    drawn += text[i];
  }
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size = {};
  GetTextExtentPoint32W(dc, drawn.c_str(), static_cast<int>(drawn.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

// What a list view leaves around a cell's or a title's text.
constexpr int kCellPadding = 12;

// Everything of template 104 shows whole: the labels on one line each, every
// column title and cell inside its column, and the five columns inside the
// list beside its vertical scroll bar, with no horizontal one. The widest
// texts of every column, in more rows than the list shows at once.
TEST(PartitionDialogLayoutShowsEverythingWhole) {
  // 31 Sunrise IDE partitions, the most it has: the longest format label, and
  // a number column that reads "030" in decimal.
  PcDisk disk{PcKind::SunriseIde, {}, {}, 100ull * 1024 * 1024 * 1024};  // "102400 MB"
  const std::uint8_t types[] = {0x01, 0x04, 0x06, 0x0E, 0x0B, 0x0C, 0x88, 0xEF, 0x00};
  for (std::uint32_t n = 0; n < 28; ++n)
    disk.primaries.push_back({2048 + 4096 * n, 4096, types[n % sizeof types]});
  disk.primaries.push_back({0x80000000u, 1, 0x0B});              // "-2147483648sec" twice
  disk.primaries.push_back({0x7FFFFFFFu, 0xFFFFFFFFu, 0x0E});     // "2097152.00 Mbytes"
  disk.primaries.push_back({0xFFFFFFFFu, 0x80000001u, 0xDD});    // "-1sec", "-2147483648sec"
  const std::string path = WritePcDisk("layout-whole.img", disk);
  REQUIRE(!path.empty());

  // The first text that does not fit, or "all fit".
  auto labels = [](HWND dialog) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      char kind[64] = {};
      GetClassNameA(child, kind, sizeof kind);
      if (lstrcmpiA(kind, "Static") != 0 && lstrcmpiA(kind, "Button") != 0) continue;
      const std::wstring text = TextW(child);
      RECT client;
      GetClientRect(child, &client);
      int room = client.right;
      const LONG type = GetWindowLongA(child, GWL_STYLE) & BS_TYPEMASK;
      if (lstrcmpiA(kind, "Button") == 0) {
        // A check box's text starts after the box; a push button's sits inside its edges.
        room -= type == BS_AUTOCHECKBOX ? GetSystemMetrics(SM_CXMENUCHECK) + 4
                                        : 4 * GetSystemMetrics(SM_CXEDGE);
      }
      const int need = DrawnWidth(child, text);
      if (need > room)
        return check::Show(text) + " needs " + std::to_string(need) + " of " +
               std::to_string(room) + " pixels";
    }
    return std::string("all fit");
  };
  auto columns = [](HWND list) {
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    const int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    auto measure = [&](const std::wstring& text) {
      const LRESULT width =
          SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str()));
      return static_cast<int>(width) + kCellPadding;
    };
    int total = 0;
    for (int n = 0; n < count; ++n) {
      const int width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, n, 0));
      total += width;
      wchar_t title[64] = {};
      LVCOLUMNW column = {};
      column.mask = LVCF_TEXT;
      column.pszText = title;
      column.cchTextMax = 64;
      SendMessageW(list, LVM_GETCOLUMNW, n, reinterpret_cast<LPARAM>(&column));
      const std::string where = "column " + std::to_string(n);
      if (measure(title) > width)
        return where + " title needs " + std::to_string(measure(title)) + " of " +
               std::to_string(width);
      for (int row = 0; row < RowCount(list); ++row) {
        const std::wstring text = ItemTextW(list, row, n);
        if (measure(text) > width)
          return where + " row " + std::to_string(row) + " " + check::Show(text) + " needs " +
                 std::to_string(measure(text)) + " of " + std::to_string(width);
      }
    }
    RECT client;
    GetClientRect(list, &client);  // less the vertical scroll bar
    if (total > client.right)
      return "the columns need " + std::to_string(total) + " of " + std::to_string(client.right);
    return std::string("all fit");
  };

  const DialogVisit visit = OpenThroughDialog(
      path, {[&](HWND dialog) {
               check::Case row("hexadecimal numbers");
               HWND list = GetDlgItem(dialog, kPartitionList);
               CHECK_EQ(31, RowCount(list));
               CHECK_EQ(std::wstring(L"102400 MB"), TextW(GetDlgItem(dialog, kCapacityLabel)));
               CHECK_EQ(std::wstring(L"Sunrise IDE"), TextW(GetDlgItem(dialog, kFormatLabel)));
               CHECK_EQ(std::string("2097152.00 Mbytes"), CellText(list, 29, 3));
               CHECK_EQ(std::string("-2147483648sec"), CellText(list, 28, 1));
               CHECK_EQ(std::string("all fit"), labels(dialog));
               CHECK_EQ(std::string("all fit"), columns(list));
               const LONG style = GetWindowLongA(list, GWL_STYLE);
               CHECK((style & WS_VSCROLL) != 0);  // more rows than it shows
               CHECK_EQ(0L, style & WS_HSCROLL);
               Click(dialog, kDecimalBox);
             },
             [&](HWND dialog) {
               check::Case row("decimal numbers");
               HWND list = GetDlgItem(dialog, kPartitionList);
               CHECK_EQ(std::string("030"), CellText(list, 30, 0));
               CHECK_EQ(std::string("all fit"), columns(list));
               CHECK_EQ(0L, GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL);
               Click(dialog, IDCANCEL);
             }});
  CheckVisitEnded(visit, 2);
  RemoveFile(path);
}

// The number-base switch rewrites the number column alone; OK opens the
// selected row and names the device after the layout and the row.
TEST(PartitionDialogLayoutDecimalBoxAndOk) {
  for (PcKind kind : kPcKinds) {
    check::Case row(KindName(kind));
    const PcDisk disk = FivePartitions(kind);
    const std::string path = WritePcDisk("layout-ok.img", disk);
    REQUIRE(!path.empty());
    const DialogVisit visit = OpenThroughDialog(
        path, {[](HWND dialog) {
                 SelectRow(GetDlgItem(dialog, kPartitionList), 3);
                 Click(dialog, kDecimalBox);
               },
               [&](HWND dialog) {
                 HWND list = GetDlgItem(dialog, kPartitionList);
                 for (int i = 0; i < 5; ++i) CHECK_EQ(Dec3(i), CellText(list, i, 0));
                 CHECK_EQ(std::string("51200sec"), CellText(list, 3, 1));
                 CHECK_EQ(std::string("83h"), CellText(list, 3, 4));
                 CHECK_EQ(std::string("FAT32"), CellText(list, 4, 4));
                 CHECK_EQ(3, SelectedRow(list));
                 SetFocus(GetDlgItem(dialog, kDecimalBox));
                 PressKey(dialog, VK_SPACE);
               },
               [](HWND dialog) {
                 HWND list = GetDlgItem(dialog, kPartitionList);
                 for (int i = 0; i < 5; ++i) CHECK_EQ(Hex2(i), CellText(list, i, 0));
                 CHECK_EQ(std::string("83h"), CellText(list, 3, 4));
                 CHECK_EQ(3, SelectedRow(list));
                 Click(dialog, IDOK);
               }});
    if (!CheckOpenedRow(visit, 3, 3, path + LayoutNameInfix(kind) + "3(0x3)")) return;
    RemoveFile(path);
  }
}

TEST(PartitionDialogLayoutOkOpensTheSelectedRow) {
  struct Case {
    const char* name;
    PcKind kind;
    int row;
    bool enterKey;
    const char* nameSuffix;
  };
  const Case cases[] = {
      {"Sunrise IDE, first row", PcKind::SunriseIde, 0, false, "0(0)"},
      {"Nextor, first row, at sector 1", PcKind::Nextor, 0, true, "0(0)"},
      {"Nextor, last logical", PcKind::Nextor, 4, false, "4(0x4)"},
      {"MBR, second primary, Enter key", PcKind::Mbr, 1, true, "1(0x1)"},
      {"MBR, first logical", PcKind::Mbr, 2, false, "2(0x2)"},
  };
  for (const Case& c : cases) {
    check::Case row(c.name);
    const std::string path = WritePcDisk("layout-row.img", FivePartitions(c.kind));
    REQUIRE(!path.empty());
    const DialogVisit visit = OpenThroughDialog(
        path, {[](HWND dialog) { Click(dialog, IDOK); },  // no row yet: stays open
               [&](HWND dialog) {
                 CHECK(IsWindowVisible(dialog));
                 SelectRow(GetDlgItem(dialog, kPartitionList), c.row);
                 if (c.enterKey)
                   PressKey(dialog, VK_RETURN);
                 else
                   Click(dialog, IDOK);
               }});
    if (!CheckOpenedRow(visit, 2, c.row, path + LayoutNameInfix(c.kind) + c.nameSuffix)) return;
    RemoveFile(path);
  }
}

TEST(PartitionDialogLayoutCancelAndNoRows) {
  struct Case {
    const char* name;
    PcDisk disk;
    std::vector<DialogStep> steps;
  };
  const Case cases[] = {
      {"Sunrise IDE, Cancel button", FivePartitions(PcKind::SunriseIde),
       {[](HWND dialog) { Click(dialog, IDCANCEL); }}},
      {"Nextor, Esc after selecting a row", FivePartitions(PcKind::Nextor),
       {[](HWND dialog) {
         SelectRow(GetDlgItem(dialog, kPartitionList), 2);
         PressKey(dialog, VK_ESCAPE);
       }}},
      {"MBR, close box", FivePartitions(PcKind::Mbr),
       {[](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }}},
      {"Sunrise IDE without partitions: OK and Enter do nothing",
       {PcKind::SunriseIde, {}, {}},
       NoRowsSteps(5, L"64 MB", L"Sunrise IDE",
                   [](HWND dialog) { PressKey(dialog, VK_ESCAPE); })},
  };
  for (const Case& c : cases) {
    check::Case row(c.name);
    const std::string path = WritePcDisk("layout-cancel.img", c.disk);
    REQUIRE(!path.empty());
    const DialogVisit visit = OpenThroughDialog(path, c.steps);
    CheckCancelled(visit, static_cast<int>(c.steps.size()), path);
    RemoveFile(path);
  }
}

}  // namespace
