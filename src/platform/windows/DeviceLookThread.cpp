#include "windows/DeviceLookThread.h"

#include <dbt.h>

#include <system_error>
#include <utility>

#include "windows/Win32Error.h"

namespace vintrel {
namespace {

constexpr wchar_t kWindowClass[] = L"VintrelDeviceChanges";
// The window's flag that a change was told since the last look.
constexpr wchar_t kToldProperty[] = L"VintrelDeviceChangeTold";

LRESULT CALLBACK DeviceChangeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    SetPropW(window, kToldProperty, reinterpret_cast<HANDLE>(1));
    return TRUE;  // nothing is refused
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

struct WindowCloser {
  void operator()(HWND__* window) const { DestroyWindow(window); }
};

struct NotificationCloser {
  void operator()(void* handle) const { UnregisterDeviceNotification(handle); }
};

}  // namespace

DeviceLookThread::DeviceLookThread(std::vector<GUID> interfaces, std::function<void()> look)
    : quit_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), look_(std::move(look)) {
  if (quit_ == nullptr) {
    error_ = "cannot watch the devices: CreateEvent: " + SystemMessage(GetLastError());
    return;
  }
  try {
    thread_ = std::thread([this, interfaces = std::move(interfaces)]() mutable { Run(std::move(interfaces)); });
  } catch (const std::system_error& e) {
    error_ = std::string("cannot watch the devices: ") + e.what();
  }
}

DeviceLookThread::~DeviceLookThread() {
  if (thread_.joinable()) {
    SetEvent(quit_);
    thread_.join();
  }
  if (quit_ != nullptr) CloseHandle(quit_);
}

void DeviceLookThread::Run(std::vector<GUID> interfaces) {
  // The window belongs to this thread, whose message queue it uses. Top-level and hidden, not
  // message-only: the broadcasts of ports (DBT_DEVTYP_PORT) reach top-level windows alone.
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DeviceChangeProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  RegisterClassW(&windowClass);  // fails harmlessly when another watch registered it
  const std::unique_ptr<HWND__, WindowCloser> window(
      CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr));
  std::vector<std::unique_ptr<void, NotificationCloser>> notifications;
  if (window) {
    for (const GUID& interfaceClass : interfaces) {
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid = interfaceClass;
      if (HDEVNOTIFY n = RegisterDeviceNotificationW(window.get(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
        notifications.emplace_back(n);
      }
    }
  }
  DWORD lastLook = GetTickCount();
  for (;;) {
    const DWORD since = GetTickCount() - lastLook;
    const DWORD wait = since >= kLookIntervalMs ? 0 : kLookIntervalMs - since;
    const DWORD woke = MsgWaitForMultipleObjects(1, &quit_, FALSE, wait, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    const bool told = window && RemovePropW(window.get(), kToldProperty) != nullptr;
    if (told || GetTickCount() - lastLook >= kLookIntervalMs) {
      lastLook = GetTickCount();
      look_();
    }
  }
}

}  // namespace vintrel
