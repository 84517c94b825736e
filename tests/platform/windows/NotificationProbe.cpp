// Which device notifications the system sends for devices written into the registry (under
// Wine: none). Not a test: it prints what came, for a person to read:
//   tests/win32/wine-run.sh build-windows/tests/platform/windows/NotificationProbe.exe
// The notification filters of Windows 8 and later are asked for too.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#undef WINVER
#define WINVER 0x0A00
#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <initguid.h>
#include <setupapi.h>
#include <cstdio>
#include <string>

DEFINE_GUID(kComPort, 0x86e0d1e0, 0x8089, 0x11d0, 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73);
static DWORD t0;
static void Log(const char* what, const std::string& more = "") {
  std::printf("[%5lu ms] %s %s\n", GetTickCount() - t0, what, more.c_str());
  std::fflush(stdout);
}
static std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) s += (*w < 128 ? char(*w) : '?');
  return s;
}

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DEVICECHANGE) {
    char buf[300];
    const char* who = (const char*)GetPropA(w, "who");
    int type = -1;
    std::string name;
    if (lp && (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE)) {
      auto* h = (DEV_BROADCAST_HDR*)lp;
      type = h->dbch_devicetype;
      if (type == DBT_DEVTYP_DEVICEINTERFACE) name = Narrow(((DEV_BROADCAST_DEVICEINTERFACE_W*)lp)->dbcc_name);
      if (type == DBT_DEVTYP_PORT) name = Narrow(((DEV_BROADCAST_PORT_W*)lp)->dbcp_name);
    }
    snprintf(buf, sizeof buf, "%s: WM_DEVICECHANGE wParam=0x%llx type=%d %s", who, (unsigned long long)wp, type,
             name.c_str());
    Log(buf);
    return TRUE;
  }
  return DefWindowProcW(w, m, wp, lp);
}

static DWORD CALLBACK CmCallback(HCMNOTIFICATION, PVOID ctx, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                                 DWORD) {
  char buf[400];
  snprintf(buf, sizeof buf, "CM callback (%s): action=%d %s", (const char*)ctx, (int)action,
           data && data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE
               ? Narrow(data->u.DeviceInterface.SymbolicLink).c_str()
           : data ? Narrow(data->u.DeviceInstance.InstanceId).c_str()
                  : "");
  Log(buf);
  return ERROR_SUCCESS;
}

static void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    const DWORD now = GetTickCount();
    if ((LONG)(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

static int CountPorts() {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  int n = 0;
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
    char id[512];
    SetupDiGetDeviceInstanceIdA(set, &d, id, sizeof id, nullptr);
    if (strstr(id, "71DE") || strstr(id, "PROBE")) {
      DEVINST parent = 0;
      CONFIGRET cr = CM_Get_Parent(&parent, d.DevInst, 0);
      char pid[512] = "";
      if (cr == CR_SUCCESS) CM_Get_Device_IDA(parent, pid, sizeof pid, 0);
      char msg[1200];
      snprintf(msg, sizeof msg, "present: %s (CM_Get_Parent=%lu parent=%s)", id, (unsigned long)cr, pid);
      Log(msg);
      ++n;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return n;
}

static void WriteDevice(const char* instance, const char* port, const char* place) {
  std::string path = std::string("System\\CurrentControlSet\\Enum\\") + instance;
  HKEY key;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const char cls[] = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
  RegSetValueExA(key, "ClassGUID", 0, REG_SZ, (const BYTE*)cls, sizeof cls);
  std::string ids = "USB\\VID_12D1&PID_1443&REV_0000";
  ids += '\0';
  ids += '\0';
  RegSetValueExA(key, "HardwareID", 0, REG_MULTI_SZ, (const BYTE*)ids.data(), ids.size());
  RegSetValueExA(key, "LocationInformation", 0, REG_SZ, (const BYTE*)place, strlen(place) + 1);
  HKEY params;
  RegCreateKeyExA(key, "Device Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &params, nullptr);
  RegSetValueExA(params, "PortName", 0, REG_SZ, (const BYTE*)port, strlen(port) + 1);
  RegCloseKey(params);
  RegCloseKey(key);
}

int main() {
  t0 = GetTickCount();
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"probe";
  RegisterClassW(&wc);
  HWND messageOnly = CreateWindowW(L"probe", L"m", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetPropA(messageOnly, "who", (HANDLE) "message-only window");
  HWND topLevel =
      CreateWindowW(L"probe", L"t", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  SetPropA(topLevel, "who", (HANDLE) "hidden top-level window");

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kComPort;
  HDEVNOTIFY n1 = RegisterDeviceNotificationW(messageOnly, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  Log("RegisterDeviceNotification(COMPORT interface, message-only):",
      n1 ? "ok" : ("failed " + std::to_string(GetLastError())));
  HDEVNOTIFY n2 =
      RegisterDeviceNotificationW(topLevel, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  Log("RegisterDeviceNotification(all interface classes, top-level):",
      n2 ? "ok" : ("failed " + std::to_string(GetLastError())));

  HMODULE cfg = LoadLibraryA("cfgmgr32.dll");
  using Reg = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
  auto reg = reinterpret_cast<Reg>(reinterpret_cast<void*>(GetProcAddress(cfg, "CM_Register_Notification")));
  Log("CM_Register_Notification exported by cfgmgr32:", reg ? "yes" : "no");
  if (reg) {
    CM_NOTIFY_FILTER f{};
    f.cbSize = sizeof f;
    f.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    f.u.DeviceInterface.ClassGuid = kComPort;
    HCMNOTIFICATION h{};
    Log("CM_Register_Notification(COMPORT):", std::to_string(reg(&f, (PVOID) "COMPORT", CmCallback, &h)));
    CM_NOTIFY_FILTER g{};
    g.cbSize = sizeof g;
    g.Flags = CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES;
    g.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    HCMNOTIFICATION h2{};
    Log("CM_Register_Notification(all instances):", std::to_string(reg(&g, (PVOID) "instances", CmCallback, &h2)));
  }

  Pump(500);
  Log("writing USB\\VID_12D1&PID_1443\\7&71DE0009&0&7 with PortName COM9");
  WriteDevice("USB\\VID_12D1&PID_1443\\7&71DE0009&0&7", "COM9", "Port_#0007.Hub_#0003");
  Log("SetupAPI sees:", std::to_string(CountPorts()));
  Pump(3000);
  Log("CM_Reenumerate_DevNode(root):", [] {
    DEVINST root;
    CM_Locate_DevNodeA(&root, nullptr, 0);
    return std::to_string(CM_Reenumerate_DevNode(root, 0));
  }());
  Pump(2000);
  Log("deleting it");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\USB\\VID_12D1&PID_1443\\7&71DE0009&0&7");
  Log("SetupAPI sees:", std::to_string(CountPorts()));
  Pump(3000);
  // A composite device and a child, to see whether CM_Get_Parent relates them.
  WriteDevice("USB\\VID_12D1&PID_1C05\\PROBE1", "COM10", "Port_#0007.Hub_#0003");
  WriteDevice("USB\\VID_12D1&PID_1C05&MI_00\\8&PROBE1&0&0000", "COM11", "0000.0014");
  CountPorts();
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\USB\\VID_12D1&PID_1C05\\PROBE1");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\USB\\VID_12D1&PID_1C05&MI_00\\8&PROBE1&0&0000");
  Log("done");
  return 0;
}
