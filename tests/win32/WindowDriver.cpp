// Drives Vintrel.exe under Wine from another process, as a user would: checks the layout,
// clicks "1. Detect", chooses the loader in the file dialog, clicks "2. Load", then "2. Load"
// and "Log Packets" while the load runs (both dropped), reads the log back, takes a screenshot and closes the window.
//
//   WindowDriver.exe LOADER_PATH SCREENSHOT.png
//   WindowDriver.exe --screenshot SCREENSHOT.png
//   WindowDriver.exe --close-during-load LOADER_PATH
//   WindowDriver.exe --paths GOOD_LOADER CUT_LOADER NOT_A_LOADER
//   WindowDriver.exe --start-time VINTREL_EXE    prints how long the window takes to show
//
// Prints "check: ..." lines for what failed, "log: " before every log line, and exits 1 when
// a check failed.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ControlIds.h"
#include "Text.h"

namespace {

using namespace vintrel::win32;
using namespace std::chrono_literals;

int failures = 0;
int dpi = 96;  // the screen's; the window's layout is designed at 96

int Scaled(int pixels) { return MulDiv(pixels, dpi, 96); }

void Check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::printf("check: %s\n", what.c_str());
  std::fflush(stdout);
}

std::wstring TextOf(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Placement {
  int Id;
  const char* Name;
  RECT Rect;  // left, top, width, height in the main window's client area, at 96 dpi
};

// The designed layout (left, top, width, height).
constexpr Placement Rect(int id, const char* name, int left, int top, int width, int height) {
  return {id, name, {left, top, width, height}};
}
constexpr Placement kLayout[] = {
    Rect(kPortLabel, "Label1", 8, 14, 44, 13),
    Rect(kPicture, "Image1", 576, 8, 128, 128),
    Rect(kLoaderLabel, "Label2", 8, 43, 48, 13),
    Rect(kChooseLoaderButton, "SpeedButton1", 448, 40, 23, 22),
    Rect(kLogPane, "Memo1", 8, 264, 697, 265),
    Rect(kDebugButton, "Button1", 8, 536, 75, 25),
    Rect(kDetectButton, "Detect", 480, 8, 75, 25),
    Rect(kLoaderPathField, "LoaderFileName", 56, 40, 385, 21),
    Rect(kLoadButton, "Button2", 480, 40, 75, 25),
    Rect(kProgressBar, "ProgressBar1", 8, 568, 697, 17),
    Rect(kClearLogButton, "ClearLogButton", 640, 232, 67, 25),
    Rect(kAboutBox, "GroupBox1", 8, 72, 545, 185),
    Rect(kAboutView, "WebBrowser1", 16, 88, 529, 161),
    Rect(kLogPacketsCheck, "Debug", 616, 536, 89, 17),
};

void CheckLayout(HWND form) {
  RECT client{};
  GetClientRect(form, &client);
  Check(client.right == Scaled(712) && client.bottom == Scaled(593),
        "client area is 712 x 593 at 96 dpi, scaled to " + std::to_string(dpi));
  POINT origin{0, 0};
  ClientToScreen(form, &origin);
  RECT frame{};
  GetWindowRect(form, &frame);
  Check(frame.left == Scaled(335) && frame.top == Scaled(156),
        "the window opens at 335, 156, not at " + std::to_string(frame.left) + ", " + std::to_string(frame.top));
  Check((GetWindowLongW(form, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0, "the frame is not sizeable");
  for (const Placement& p : kLayout) {
    const HWND control = GetDlgItem(form, p.Id);
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&r), 2);
    const RECT designed{Scaled(p.Rect.left), Scaled(p.Rect.top), Scaled(p.Rect.left) + Scaled(p.Rect.right),
                        Scaled(p.Rect.top) + Scaled(p.Rect.bottom)};
    Check(control != nullptr && EqualRect(&r, &designed), std::string(p.Name) + " sits at its designed place");
  }
  Check(!IsWindowEnabled(GetDlgItem(form, kDebugButton)), "Debug button is disabled");
  Check(TextOf(GetDlgItem(form, kLoadButton)) == L"2. Load", "Button2 reads \"2. Load\"");
}

HWND FindDialogOf(HWND owner, std::chrono::milliseconds timeout = 15s) {
  HWND found = nullptr;
  WaitFor(
      [&] {
        HWND candidate = nullptr;
        while ((candidate = FindWindowExW(nullptr, candidate, L"#32770", nullptr)) != nullptr) {
          if (GetWindow(candidate, GW_OWNER) == owner && IsWindowVisible(candidate)) {
            found = candidate;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// The texts of a dialog's controls, for a message about it.
std::string TextsOf(HWND dialog) {
  std::wstring texts;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM parameter) -> BOOL {
        if (const std::wstring text = TextOf(child); !text.empty())
          *reinterpret_cast<std::wstring*>(parameter) += text + L" | ";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return Narrow(texts);
}

// Whether any control of the dialog holds the text; with visibleOnly, any control on view.
bool DialogShows(HWND dialog, const std::wstring& text, bool visibleOnly = false) {
  struct Search {
    const std::wstring* Text;
    bool VisibleOnly;
    bool Found;
  } search{&text, visibleOnly, false};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM parameter) -> BOOL {
        auto* s = reinterpret_cast<Search*>(parameter);
        if ((!s->VisibleOnly || IsWindowVisible(child)) && TextOf(child).find(*s->Text) != std::wstring::npos)
          s->Found = true;
        return !s->Found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// Waits until the window's thread has taken every message posted to it before this call: a
// marker that is no input (a limit for the path field, which the window never sets) goes
// behind them, and reading it back tells when it was taken.
bool AllPostedTaken(HWND form) {
  static WPARAM marker = 0x7000;
  const HWND field = GetDlgItem(form, kLoaderPathField);
  const WPARAM mine = ++marker;
  PostMessageW(field, EM_SETLIMITTEXT, mine, 0);
  return WaitFor([&] { return static_cast<WPARAM>(SendMessageW(field, EM_GETLIMITTEXT, 0, 0)) == mine; }, 10s);
}

// A click on a control as the mouse gives it: pressed and released over it.
void PostClick(HWND control) {
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

bool SavePng(HBITMAP bitmap, const std::wstring& path) {
  UINT count = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  std::vector<BYTE> buffer(size);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, encoders);
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(encoders[i].MimeType) == L"image/png") {
      Gdiplus::Bitmap image(bitmap, nullptr);
      return image.Save(path.c_str(), &encoders[i].Clsid, nullptr) == Gdiplus::Ok;
    }
  }
  return false;
}

void Screenshot(HWND form, const std::wstring& path) {
  RECT r{};
  GetWindowRect(form, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // Under Wine at more than 96 dpi the screen reads back black: then the window draws itself.
  if (GetPixel(memory, width / 2, height / 2) == RGB(0, 0, 0) && GetPixel(memory, 2, height - 3) == RGB(0, 0, 0)) {
    PrintWindow(form, memory, 0);
  }
  SelectObject(memory, old);
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  Check(SavePng(bitmap, path), "the screenshot was saved");
  Gdiplus::GdiplusShutdown(token);
  // For pictures taken from outside (the X server) where the screen does not read back here:
  // with VINTREL_DRIVER_HANDSHAKE set, PATH.ready is made and PATH.taken awaited.
  if (_wgetenv(L"VINTREL_DRIVER_HANDSHAKE") != nullptr) {
    CloseHandle(CreateFileW((path + L".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    WaitFor([&] { return GetFileAttributesW((path + L".taken").c_str()) != INVALID_FILE_ATTRIBUTES; }, 60s);
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// Whether the text of every control of the box fits the control: nothing wrapped out of
// sight or cut. The task dialog writes in the system's message font (a font handle of the
// other process means nothing here). Its expander, an owner-drawn button in Wine, draws an
// arrow of 10 dialog units and half a digit's width before its label. Wine draws a line a
// few pixels wider than it measures it, so a line must leave a digit's width to spare.
void CheckBoxReadsWhole(HWND box, const char* state) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  const HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  struct Context {
    HWND Box;
    const char* State;
    HFONT Font;
  } context{box, state, font};
  EnumChildWindows(
      box,
      [](HWND child, LPARAM parameter) -> BOOL {
        const auto* c = reinterpret_cast<const Context*>(parameter);
        const std::wstring text = TextOf(child);
        if (!IsWindowVisible(child) || text.empty()) return TRUE;
        wchar_t kind[16] = {};
        GetClassNameW(child, kind, 16);
        const bool expander =
            lstrcmpiW(kind, L"Button") == 0 && (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW;
        if (lstrcmpiW(kind, L"Static") != 0 && !expander) return TRUE;
        RECT client{};
        GetClientRect(child, &client);
        const HDC dc = GetDC(child);
        const HGDIOBJ old = SelectObject(dc, c->Font);
        INT zero = 0;
        GetCharWidth32W(dc, L'0', L'0', &zero);
        int room = client.right - zero;
        if (expander) {
          RECT arrow{0, 0, 10, 10};
          MapDialogRect(c->Box, &arrow);
          room = client.right - arrow.right - zero / 2;
        }
        RECT need{0, 0, room, 0};
        DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
        SelectObject(dc, old);
        ReleaseDC(child, dc);
        Check(need.bottom <= client.bottom && need.right <= room,
              std::string("the box, ") + c->State + ", shows \"" + Narrow(text.substr(0, 40)) + "\" whole: it needs " +
                  std::to_string(need.right) + " x " + std::to_string(need.bottom) + ", has " + std::to_string(room) +
                  " x " + std::to_string(client.bottom));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&context));
  DeleteObject(font);
}

// The expander of a task dialog that has child windows (Wine's); nothing on Windows.
HWND ExpanderOf(HWND box) {
  HWND found = nullptr;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM parameter) -> BOOL {
        wchar_t kind[16] = {};
        GetClassNameW(child, kind, 16);
        if (lstrcmpiW(kind, L"Button") == 0 && (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW) {
          *reinterpret_cast<HWND*>(parameter) = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// "1. Detect" selects the boot-mode modem; "..." opens the file dialog, where the loader's
// path is typed into the name field.
void DetectAndChoose(HWND form, const std::wstring& loader) {
  const HWND combo = GetDlgItem(form, kPortList);
  SendMessageW(GetDlgItem(form, kDetectButton), BM_CLICK, 0, 0);
  Check(WaitFor([&] { return SendMessageW(combo, CB_GETCURSEL, 0, 0) >= 0; }, 10s), "Detect selected a port");
  Check(TextOf(combo).find(L"[BOOT_3G]") != std::wstring::npos, "the selected port is the boot-mode modem");

  // "...": the file dialog, the loader's path typed into its name field.
  PostMessageW(GetDlgItem(form, kChooseLoaderButton), BM_CLICK, 0, 0);
  const HWND dialog = FindDialogOf(form);
  Check(dialog != nullptr, "the file dialog opened");
  if (dialog != nullptr) {
    HWND name = GetDlgItem(dialog, 0x47C);  // the name field (a combo box with an edit inside)
    if (name == nullptr) name = GetDlgItem(dialog, 0x480);
    Check(TextOf(name) == L"*.bin", "the dialog's name field starts as \"*.bin\"");
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(loader.c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    Check(WaitFor([&] { return !IsWindow(dialog); }, 10s), "the file dialog closed");
  }
  Check(WaitFor([&] { return TextOf(GetDlgItem(form, kLoaderPathField)) == loader; }, 5s),
        "the loader path is shown: " + Narrow(TextOf(GetDlgItem(form, kLoaderPathField))));
}

// Closing the window during a load: the window stays until the load is over, and it paints
// Closing the window during a load stops the load: the wait for the modem's reply ends at once,
// the file and then the port are closed, and the window goes. The modem stays silent on the
// first packets, so without the stop the load would run on for seconds.
int CloseDuringLoad(HWND form, const std::wstring& loader) {
  DetectAndChoose(form, loader);
  const HWND memo = GetDlgItem(form, kLogPane);
  PostMessageW(GetDlgItem(form, kLoadButton), BM_CLICK, 0, 0);
  Check(WaitFor([&] { return TextOf(memo).find(L"Загрузка блока 0") != std::wstring::npos; }, 10s),
        "the log shows the load's lines while it runs");
  DWORD_PTR ignored = 0;
  Check(SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &ignored) != 0,
        "the window answers during the load");
  Check(TextOf(memo).find(L"Загрузка окончена.") == std::wstring::npos, "the load is still running");
  const auto asked = std::chrono::steady_clock::now();
  PostMessageW(form, WM_CLOSE, 0, 0);
  Check(WaitFor([&] { return !IsWindow(form); }, 30s), "the window closed");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  std::printf("closed %lld ms after the request\n", static_cast<long long>(took.count()));
  return failures == 0 ? 0 : 1;
}
std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

// The loaders that the file dialog gives reach the engine by their names, whatever script those
// are in: the good one is loaded, the one cut inside its table is named in the error box, the one
// that is no loader in the log.
int LoadersByTheirNames(HWND form, const std::wstring& good, const std::wstring& cut, const std::wstring& notLoader) {
  const HWND memo = GetDlgItem(form, kLogPane);
  const HWND load = GetDlgItem(form, kLoadButton);
  const std::wstring done = L"Загрузка окончена.";

  DetectAndChoose(form, good);
  PostMessageW(load, BM_CLICK, 0, 0);
  if (!WaitFor([&] { return TextOf(memo).find(done) != std::wstring::npos; }, 30s)) {
    // Nothing after this could be judged: the box is let go and the window closed.
    std::string instead;
    if (const HWND box = FindDialogOf(form, 1s)) {
      instead = ", a box instead: " + TextsOf(box);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    Check(false, "the good loader was loaded" + instead);
    std::printf("log: %s\n", Narrow(TextOf(memo)).c_str());
    WaitFor([&] { return FindDialogOf(form, 0s) == nullptr; }, 5s);
    PostMessageW(form, WM_CLOSE, 0, 0);
    return 1;
  }
  Check(AllPostedTaken(form), "the window answers after the load");

  DetectAndChoose(form, cut);
  PostMessageW(load, BM_CLICK, 0, 0);
  const HWND box = FindDialogOf(form);
  Check(box != nullptr, "an error box for the cut loader");
  if (box != nullptr) {
    const std::wstring said = L"Ошибка чтения файла " + NameOf(cut) + L": файл кончился раньше, чем данные.";
    Check(DialogShows(box, said), "the box says: " + Narrow(said));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitFor([&] { return !IsWindow(box); }, 10s), "the error box closed");
  }
  Check(AllPostedTaken(form), "the window answers after the box");

  DetectAndChoose(form, notLoader);
  PostMessageW(load, BM_CLICK, 0, 0);
  const std::wstring refused = L"Файл " + NameOf(notLoader) + L" не является загрузчиком usbloader.";
  Check(WaitFor([&] { return TextOf(memo).find(refused) != std::wstring::npos; }, 10s),
        "the log names the file that is no loader: " + Narrow(refused));
  Check(AllPostedTaken(form), "the window answers after the listing");

  std::size_t ends = 0;
  const std::wstring log = TextOf(memo);
  for (std::size_t at = log.find(done); at != std::wstring::npos; at = log.find(done, at + 1)) ++ends;
  Check(ends == 1, "exactly one load ran to its end, not " + std::to_string(ends));
  std::printf("log: %s\n", Narrow(log).c_str());
  PostMessageW(form, WM_CLOSE, 0, 0);
  Check(WaitFor([&] { return !IsWindow(form); }, 10s), "the window closed");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  // Real pixels of the other program's windows, at any screen resolution.
  SetProcessDPIAware();
  if (const HDC screen = GetDC(nullptr)) {
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--screenshot") {
    // Only a picture of the window as it stands, for the README.
    const HWND shown = FindWindowW(kMainWindowClass, nullptr);
    if (shown == nullptr) return 1;
    Screenshot(shown, argv[2]);
    return failures == 0 ? 0 : 1;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--start-time") {
    // From CreateProcess to the window on screen and idle, the way a user starts it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
    const auto t0 = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return 1;
    WaitForInputIdle(process.hProcess, 30000);
    HWND shown = nullptr;
    const bool up = WaitFor(
        [&] { return (shown = FindWindowW(kMainWindowClass, nullptr)) != nullptr && IsWindowVisible(shown); }, 30s);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("start_ms: %lld\n", static_cast<long long>(ms));
    if (up) PostMessageW(shown, WM_CLOSE, 0, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return up ? 0 : 1;
  }
  const bool paths = argc == 5 && std::wstring(argv[1]) == L"--paths";
  if (argc != 3 && !paths) {
    std::printf("usage: WindowDriver LOADER_PATH SCREENSHOT.png | --screenshot SCREENSHOT.png\n");
    return 2;
  }
  const bool closeDuringLoad = std::wstring(argv[1]) == L"--close-during-load";
  const std::wstring loader = argv[closeDuringLoad ? 2 : 1];
  // The box's pictures go beside the window's: NAME-box.png and NAME-box-details.png.
  std::wstring boxShot = argv[2];
  if (boxShot.size() > 4 && boxShot.ends_with(L".png")) boxShot.resize(boxShot.size() - 4);
  HWND form = nullptr;
  if (!WaitFor([&] { return (form = FindWindowW(kMainWindowClass, nullptr)) != nullptr && IsWindowVisible(form); },
               60s)) {
    std::printf("check: the window did not appear\n");
    return 1;
  }
  Check(TextOf(form) == L"Vintrel v1.0.1.10", "caption is \"Vintrel v1.0.1.10\", not \"" + Narrow(TextOf(form)) + "\"");
  CheckLayout(form);
  if (paths) return LoadersByTheirNames(form, argv[2], argv[3], argv[4]);
  if (closeDuringLoad) return CloseDuringLoad(form, loader);
  const HWND memo = GetDlgItem(form, kLogPane);

  DetectAndChoose(form, loader);

  // A port that is not there: the message box, captioned "Vintrel", names the whole entry.
  const HWND load = GetDlgItem(form, kLoadButton);
  const HWND combo = GetDlgItem(form, kPortList);
  const LRESULT boot = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  SendMessageW(combo, CB_SETCURSEL, 0, 0);  // COM7, which has no device behind it
  PostMessageW(load, BM_CLICK, 0, 0);
  const HWND box = FindDialogOf(form);
  Check(box != nullptr, "a message box for the port that cannot be opened");
  if (box != nullptr) {
    Check(TextOf(box) == L"Vintrel", "the message box's caption is \"Vintrel\", not \"" + Narrow(TextOf(box)) + "\"");
    Check(DialogShows(box, L"Ошибка открытия COM7 - Nokia USB Phone"), "the message names the entry");
    CheckBoxReadsWhole(box, "with its details hidden");
    Screenshot(box, boxShot + L"-box.png");
    if (const HWND expander = ExpanderOf(box)) {
      SendMessageW(expander, BM_CLICK, 0, 0);
      Check(WaitFor([&] { return DialogShows(box, L"Сообщение системы", true); }, 5s), "the details open");
      CheckBoxReadsWhole(box, "with its details shown");
      Screenshot(box, boxShot + L"-box-details.png");
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitFor([&] { return !IsWindow(box); }, 10s), "the message box closed");
  }
  Check(WaitFor([&] { return TextOf(memo).find(L"Пытаемся открыть устройство \\\\.\\COM7 ...") != std::wstring::npos; },
                5s),
        "the log shows the attempt on COM7");
  // The load is over once the box is closed; the window then takes input again.
  Check(AllPostedTaken(form), "the window answers after the box");
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(boot), 0);

  // 2. Load; while the modem keeps silent at the first data packet, clicks on "2. Load" and
  // on "Log Packets". The marker behind them is taken while the load still runs, so they
  // reached the window during the load: they must have been dropped, not kept for later.
  const HWND logPackets = GetDlgItem(form, kLogPacketsCheck);
  Check(SendMessageW(logPackets, BM_GETCHECK, 0, 0) == BST_UNCHECKED, "Log Packets starts unchecked");
  PostMessageW(load, BM_CLICK, 0, 0);
  const std::wstring done = L"Загрузка окончена.";
  Check(WaitFor([&] { return TextOf(memo).find(L"Загрузка блока 0") != std::wstring::npos; }, 10s), "the load started");
  PostClick(load);
  PostClick(logPackets);
  Check(AllPostedTaken(form), "the window took the clicks");
  Check(TextOf(memo).find(done) == std::wstring::npos, "the clicks came while the load ran");
  Check(WaitFor([&] { return TextOf(memo).find(done) != std::wstring::npos; }, 30s), "the load ended");
  Check(AllPostedTaken(form), "the window answers after the load");
  Check(SendMessageW(logPackets, BM_GETCHECK, 0, 0) == BST_UNCHECKED, "the click on Log Packets was dropped");
  const std::wstring log = TextOf(memo);
  std::size_t ends = 0;
  for (std::size_t at = log.find(done); at != std::wstring::npos; at = log.find(done, at + 1)) ++ends;
  Check(ends == 1, "exactly one load ran, not " + std::to_string(ends));
  // The same click with no load running does its work: the input itself is sound.
  PostClick(logPackets);
  Check(WaitFor([&] { return SendMessageW(logPackets, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5s),
        "a click on Log Packets after the load checks it");
  PostClick(logPackets);
  Check(WaitFor([&] { return SendMessageW(logPackets, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }, 5s),
        "a second click unchecks it");
  // The bar followed the last block to its end.
  const HWND bar = GetDlgItem(form, kProgressBar);
  const auto position = SendMessageW(bar, PBM_GETPOS, 0, 0);
  const auto maximum = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
  Check(position > 0 && position == maximum,
        "the bar is full: " + std::to_string(position) + " of " + std::to_string(maximum));

  std::string lines = Narrow(log);
  std::size_t start = 0;
  for (std::size_t end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::printf("log: %s\n", lines.substr(start, end - start).c_str());
  }
  std::printf("log: %s\n", lines.substr(start).c_str());

  Screenshot(form, argv[2]);
  PostMessageW(form, WM_CLOSE, 0, 0);
  Check(WaitFor([&] { return !IsWindow(form); }, 10s), "the window closed");
  return failures == 0 ? 0 : 1;
}
