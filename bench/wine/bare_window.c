/* The baseline of the Wine benchmarks: the barest Win32 window program, a top-level window that
 * answers one registered message with 1 and ends when it is sent code 2. */

#include <windows.h>

static UINT g_nMessage;

static LRESULT CALLBACK WindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
  if (nMessage == g_nMessage) {
    if (wParam == 2) PostQuitMessage(0);
    return 1;
  }
  if (nMessage == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hWnd, nMessage, wParam, lParam);
}

int main(void) {
  WNDCLASSA wc;
  MSG msg;
  g_nMessage = RegisterWindowMessageA("WMU_ORSAP_BARE_MSG");
  ZeroMemory(&wc, sizeof wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "OrsapBareWindow";
  RegisterClassA(&wc);
  CreateWindowExA(0, "OrsapBareWindow", "orsap bare window", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, wc.hInstance, NULL);
  while (GetMessageA(&msg, NULL, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
