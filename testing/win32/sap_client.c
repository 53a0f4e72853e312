/* A Win32 client of the agent's request channel, written in plain C against the system's own
 * calls only: it finds the window by its exact title, opens the shared block and the completion
 * event by their names, registers the request message, and sends every request code, waiting for
 * each pulse on a second thread. It checks the flags the agent keeps, the result field, the
 * address fields and that the bytes it did not ask the agent to write stay as it wrote them.
 *
 * Usage: sap_client AGENT.EXE   (the client starts the agent, and a second one to see it refused)
 *        sap_client --segment ADVERTISED RESOLVED   (a running agent advertises one name and
 *                                                    resolves the other one, from the network)
 *        sap_client --deregister ID                 (a running agent withdraws and ends)
 *        sap_client --log                           (prints the lines of a running agent's log
 *                                                    list, as a person reads them)
 *        sap_client --list                          (prints the log list's line count and item
 *                                                    height, which its font gives)
 *        sap_client --dialogs                       (prints the title of each dialog the agent
 *                                                    shows, one a line)
 *        sap_client --flood N                       (registers a service, then advertises it N
 *                                                    times: a log line each)
 * Exit status 0 when every check passed; each failed check is one line on standard error. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TITLE "ORMEL Service Advertising Protocol Server"
#define BLOCK_SIZE 1024
#define WAIT_BOUND 60000

static int g_nFailures = 0;

#define CHECK(cond, what)                                          \
  do {                                                             \
    if (!(cond)) {                                                 \
      fprintf(stderr, "check failed (line %d): %s\n", __LINE__, what); \
      ++g_nFailures;                                               \
    }                                                              \
  } while (0)

static HANDLE g_hEvent;
static HANDLE g_hReady;

/* The second thread: says it is ready and starts waiting in one call, so that no pulse can
 * come between the two. */
static DWORD WINAPI WaitForPulse(LPVOID unused) {
  (void)unused;
  return SignalObjectAndWait(g_hReady, g_hEvent, WAIT_BOUND, FALSE);
}

static unsigned char* g_pBlock;
static HWND g_hWnd;
static UINT g_nMessage;

/* Sends one request while a second thread waits for the pulse; the message result, and whether
 * the pulse released the waiter. */
static LRESULT Request(WPARAM code, LPARAM value, int* pbPulsed) {
  HANDLE hThread;
  DWORD nWait = WAIT_FAILED;
  LRESULT result;
  ResetEvent(g_hReady);
  hThread = CreateThread(NULL, 0, WaitForPulse, NULL, 0, NULL);
  WaitForSingleObject(g_hReady, WAIT_BOUND);
  result = SendMessageA(g_hWnd, g_nMessage, code, value);
  if (WaitForSingleObject(hThread, WAIT_BOUND) == WAIT_OBJECT_0) GetExitCodeThread(hThread, &nWait);
  CloseHandle(hThread);
  *pbPulsed = nWait == WAIT_OBJECT_0;
  return result;
}

static LONG Result(void) {
  LONG n;
  memcpy(&n, g_pBlock, 4);
  return n;
}

static void SetResult(LONG n) { memcpy(g_pBlock, &n, 4); }

/* The bytes a request may not change: all but those it writes. */
static unsigned char g_before[BLOCK_SIZE];

static void Remember(void) { memcpy(g_before, g_pBlock, BLOCK_SIZE); }

static int UnchangedBut(int nFirst, int nEnd) {
  int i;
  for (i = 0; i < BLOCK_SIZE; ++i) {
    if (i >= nFirst && i < nEnd) continue;
    if (g_pBlock[i] != g_before[i]) {
      fprintf(stderr, "byte %d changed from %02X to %02X\n", i, g_before[i], g_pBlock[i]);
      return 0;
    }
  }
  return 1;
}

static void FillPattern(void) {
  int i;
  for (i = 0; i < BLOCK_SIZE; ++i) g_pBlock[i] = (unsigned char)(0xA5 ^ i);
}

static void WriteEntry(const char* pszName, const unsigned char network[4], const unsigned char node[6],
                       unsigned short nSocket) {
  unsigned char* e = g_pBlock + 6;
  e[0] = 0x05;
  e[1] = 0x75;
  memset(e + 2, 0, 48);
  strncpy((char*)e + 2, pszName, 47);
  memcpy(e + 50, network, 4);
  memcpy(e + 54, node, 6);
  e[60] = (unsigned char)(nSocket >> 8);
  e[61] = (unsigned char)nSocket;
  e[62] = 0;
  e[63] = 1;
}

static HANDLE Start(const char* pszAgent) {
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  char command[MAX_PATH + 2];
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  snprintf(command, sizeof command, "\"%s\"", pszAgent);
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return NULL;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

static HWND FindAgent(HANDLE hAgent) {
  DWORD nStart = GetTickCount();
  for (;;) {
    HWND hWnd = FindWindowA(NULL, TITLE);
    if (hWnd) return hWnd;
    if (WaitForSingleObject(hAgent, 0) == WAIT_OBJECT_0) return NULL;
    if (GetTickCount() - nStart > WAIT_BOUND) return NULL;
    MsgWaitForMultipleObjects(1, &hAgent, FALSE, 50, QS_ALLINPUT);
  }
}

/* The agent's frame: a message box of the agent has the program's title too. */
static HWND FindFrame(void) {
  HWND hWnd = NULL;
  char name[16];
  while ((hWnd = FindWindowExA(NULL, hWnd, NULL, TITLE)) != NULL) {
    name[0] = '\0';
    GetClassNameA(hWnd, name, sizeof name);
    if (strcmp(name, "#32770") != 0) return hWnd;
  }
  return NULL;
}

/* Opens the channel of an agent that runs already. */
static int Attach(void) {
  HANDLE hMapping;
  DWORD nStart = GetTickCount();
  while (!(g_hWnd = FindFrame()) && GetTickCount() - nStart < WAIT_BOUND) {
    MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
  }
  hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "ORMELSAPMemMapFileObject");
  g_hEvent = OpenEventA(SYNCHRONIZE, FALSE, "ORMELSAPMemMapEventObject");
  g_nMessage = RegisterWindowMessageA("WMU_ORMEL_SAP_SERVER_MSG");
  g_pBlock = hMapping ? (unsigned char*)MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, BLOCK_SIZE) : NULL;
  g_hReady = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (!g_hWnd || !g_pBlock || !g_hEvent) {
    fprintf(stderr, "no agent to attach to\n");
    return 0;
  }
  return 1;
}

static int Segment(const char* pszAdvertised, const char* pszResolved) {
  static const unsigned char kNetwork[4] = {0, 0, 0, 0};
  static const unsigned char kNode[6] = {0x7F, 0, 0, 1, 0x45, 0x45};
  static const unsigned char kUnset[12] = {0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF};
  int bPulsed = 0;
  int nTry;
  LONG nId;
  if (!Attach()) return 2;
  WriteEntry(pszAdvertised, kNetwork, kNode, 0x4545);
  Request(0, 1, &bPulsed);
  nId = Result();
  printf("id %ld\n", (long)nId);
  WriteEntry(pszResolved, kNetwork, kNode, 0);
  memcpy(g_pBlock + 56, kUnset, 12);
  Request(0, 3, &bPulsed);
  for (nTry = 0; nTry < 30 && memcmp(g_pBlock + 56, kUnset, 12) == 0; ++nTry) Request(3, 0, &bPulsed);
  if (memcmp(g_pBlock + 56, kUnset, 12) == 0) {
    fprintf(stderr, "%s was not resolved\n", pszResolved);
    return 1;
  }
  printf("resolved %s %02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X:%02X%02X\n", pszResolved, g_pBlock[56], g_pBlock[57],
         g_pBlock[58], g_pBlock[59], g_pBlock[60], g_pBlock[61], g_pBlock[62], g_pBlock[63], g_pBlock[64],
         g_pBlock[65], g_pBlock[66], g_pBlock[67]);
  fflush(stdout);
  return 0;
}

static int Withdraw(const char* pszId) {
  int bPulsed = 0;
  DWORD nStart;
  if (!Attach()) return 2;
  Request(2, atol(pszId), &bPulsed);
  nStart = GetTickCount();
  while (FindFrame() && GetTickCount() - nStart < WAIT_BOUND) {
    MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
  }
  return FindFrame() == NULL ? 0 : 1;
}

static BOOL CALLBACK FindList(HWND hWnd, LPARAM lParam) {
  char name[16] = "";
  GetClassNameA(hWnd, name, sizeof name);
  if (_stricmp(name, "ListBox") != 0) return TRUE;
  *(HWND*)lParam = hWnd;
  return FALSE;
}

/* The log is the list box in the agent's window; the system copies each line across (as wide
 * text, which Wine copies whole where the ANSI call can lose it). */
static int PrintLog(void) {
  HWND hWnd = FindWindowA(NULL, TITLE), hList = NULL;
  LRESULT i, n;
  WCHAR wide[1024];
  char line[4096];
  if (!hWnd) return 1;
  EnumChildWindows(hWnd, FindList, (LPARAM)&hList);
  if (!hList) return 1;
  n = SendMessageA(hList, LB_GETCOUNT, 0, 0);
  for (i = 0; i < n; ++i) {
    if (SendMessageW(hList, LB_GETTEXTLEN, (WPARAM)i, 0) >= (LRESULT)(sizeof wide / sizeof wide[0])) continue;
    if (SendMessageW(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)wide) < 0) continue;
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, line, sizeof line, NULL, NULL) > 0) printf("%s\n", line);
  }
  return 0;
}

/* The log list's line count and the height of its items, which the system takes from the
 * list's font. */
static int PrintList(void) {
  HWND hWnd = FindWindowA(NULL, TITLE), hList = NULL;
  if (!hWnd) return 1;
  EnumChildWindows(hWnd, FindList, (LPARAM)&hList);
  if (!hList) return 1;
  printf("lines %ld height %ld\n", (long)SendMessageA(hList, LB_GETCOUNT, 0, 0),
         (long)SendMessageA(hList, LB_GETITEMHEIGHT, 0, 0));
  return 0;
}

/* Every visible dialog of the agent's process, one line each: its title ("" for none). */
static BOOL CALLBACK PrintDialog(HWND hWnd, LPARAM lParam) {
  DWORD nProcess = 0;
  char name[16] = "", text[256] = "";
  GetWindowThreadProcessId(hWnd, &nProcess);
  GetClassNameA(hWnd, name, sizeof name);
  if (nProcess != (DWORD)lParam || !IsWindowVisible(hWnd) || strcmp(name, "#32770") != 0) return TRUE;
  GetWindowTextA(hWnd, text, sizeof text);
  printf("\"%s\"\n", text);
  return TRUE;
}

static int PrintDialogs(void) {
  HWND hWnd = FindFrame();
  DWORD nProcess = 0;
  if (!hWnd) return 1;
  GetWindowThreadProcessId(hWnd, &nProcess);
  EnumWindows(PrintDialog, (LPARAM)nProcess);
  return 0;
}

/* Each Advertise of a registered service writes one log line on the window thread, and its
 * SendMessage returns once the line is in the list. */
static int Flood(const char* pszCount) {
  static const unsigned char kNetwork[4] = {0, 0, 0, 0};
  static const unsigned char kNode[6] = {0x7F, 0, 0, 1, 0x0F, 0x0D};
  long i, n = atol(pszCount);
  LONG nId;
  if (!Attach()) return 2;
  WriteEntry("FLOOD", kNetwork, kNode, 0x4546);
  SetResult(-77);
  SendMessageA(g_hWnd, g_nMessage, 0, 1);
  nId = Result();
  if (nId < 0) {
    fprintf(stderr, "FLOOD was not registered: %ld\n", (long)nId);
    return 1;
  }
  for (i = 0; i < n; ++i) SendMessageA(g_hWnd, g_nMessage, 1, nId);
  return 0;
}

int main(int argc, char** argv) {
  static const unsigned char kNetwork[4] = {0, 0, 0, 0};
  static const unsigned char kNode[6] = {0x7F, 0, 0, 1, 0x12, 0x34};
  static const unsigned char kElsewhere[12] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 0x77, 0x88};
  HANDLE hAgent, hSecond, hMapping;
  DWORD nExit = 0;
  int bPulsed = 0;
  LRESULT r;
  LONG nId;

  if (argc == 4 && strcmp(argv[1], "--segment") == 0) return Segment(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "--deregister") == 0) return Withdraw(argv[2]);
  if (argc == 2 && strcmp(argv[1], "--log") == 0) return PrintLog();
  if (argc == 2 && strcmp(argv[1], "--list") == 0) return PrintList();
  if (argc == 2 && strcmp(argv[1], "--dialogs") == 0) return PrintDialogs();
  if (argc == 3 && strcmp(argv[1], "--flood") == 0) return Flood(argv[2]);
  if (argc != 2) {
    fprintf(stderr, "usage: sap_client AGENT.EXE\n");
    return 2;
  }
  /* Unanswered queries wait one second each. */
  WritePrivateProfileStringA("CLIENT", "QUERYTIMEOUT", "1", "ORSAP.INI");

  hAgent = Start(argv[1]);
  CHECK(hAgent != NULL, "the agent starts");
  if (!hAgent) return 1;
  g_hWnd = FindAgent(hAgent);
  CHECK(g_hWnd != NULL, "the agent's window is found by its exact title");
  if (!g_hWnd) return 1;

  /* A second agent ends at once with -1 while the first one's window exists. */
  hSecond = Start(argv[1]);
  CHECK(hSecond != NULL, "a second agent starts");
  if (hSecond) {
    CHECK(WaitForSingleObject(hSecond, WAIT_BOUND) == WAIT_OBJECT_0, "the second agent ends");
    GetExitCodeProcess(hSecond, &nExit);
    CHECK(nExit == 0xFFFFFFFFu, "the second agent's exit code is -1");
    CloseHandle(hSecond);
  }

  hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "ORMELSAPMemMapFileObject");
  CHECK(hMapping != NULL, "the shared block opens by name");
  g_hEvent = OpenEventA(SYNCHRONIZE, FALSE, "ORMELSAPMemMapEventObject");
  CHECK(g_hEvent != NULL, "the completion event opens by name");
  g_nMessage = RegisterWindowMessageA("WMU_ORMEL_SAP_SERVER_MSG");
  CHECK(g_nMessage >= 0xC000, "the request message registers");
  if (!hMapping || !g_hEvent) return 1;
  g_pBlock = (unsigned char*)MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, BLOCK_SIZE);
  CHECK(g_pBlock != NULL, "the shared block maps 1024 bytes");
  if (!g_pBlock) return 1;
  g_hReady = CreateEventA(NULL, TRUE, FALSE, NULL);

  FillPattern();
  WriteEntry("WIN32CLIENT", kNetwork, kNode, 0x4545);

  /* Refused by their flags: answered, pulsed, nothing written. */
  Remember();
  r = Request(1, 0, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(0, 0), "Advertise before a Register of kind 1 is refused but answered");
  r = Request(3, 0, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(0, 0), "QueryAddr before a Register of kind 3 is refused but answered");
  r = Request(4, 0, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(0, 0), "code 4 is only answered");
  r = Request(0xFFFF, 7, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(0, 0), "an unknown code is only answered");

  /* Register of another kind: result -1, no flag. */
  r = Request(0, 2, &bPulsed);
  CHECK(r == 1 && bPulsed && Result() == -1 && UnchangedBut(0, 4), "Register of kind 2 writes -1 alone");
  Remember();
  r = Request(3, 0, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(0, 0), "Register of kind 2 sets no query flag");

  /* Register of kind Advertise: the OutQ id in result, nothing else written. */
  SetResult(-77);
  Remember();
  r = Request(0, 1, &bPulsed);
  nId = Result();
  CHECK(r == 1 && bPulsed && nId >= 0 && UnchangedBut(0, 4), "Register of kind 1 writes the node id alone");
  Remember();
  r = Request(1, nId, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(0, 0), "Advertise is carried out and writes nothing");

  /* A resolver: a name nobody serves leaves the address as written. */
  WriteEntry("NO-SUCH-SERVICE", kNetwork, kNode, 0);
  memcpy(g_pBlock + 56, kElsewhere, 12);
  SetResult(-77);
  Remember();
  r = Request(0, 3, &bPulsed);
  CHECK(r == 1 && bPulsed && Result() == 0 && UnchangedBut(0, 4), "Register of kind 3 writes 0 and no address");

  /* The client's own service resolves from what the agent knows. */
  WriteEntry("WIN32CLIENT", kNetwork, kNode, 0);
  memcpy(g_pBlock + 56, kElsewhere, 12);
  Remember();
  r = Request(3, 0, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(56, 68), "QueryAddr writes the address alone");
  CHECK(memcmp(g_pBlock + 56, kNetwork, 4) == 0 && memcmp(g_pBlock + 60, kNode, 6) == 0 && g_pBlock[66] == 0x45 &&
            g_pBlock[67] == 0x45,
        "QueryAddr finds the registered service's network, node and socket");

  /* Deregister: answered, then the agent ends with 0. */
  Remember();
  r = Request(2, nId, &bPulsed);
  CHECK(r == 1 && bPulsed && UnchangedBut(0, 0), "Deregister is answered and writes nothing");
  CHECK(WaitForSingleObject(hAgent, WAIT_BOUND) == WAIT_OBJECT_0, "the agent ends after Deregister");
  GetExitCodeProcess(hAgent, &nExit);
  CHECK(nExit == 0, "the agent's exit code is 0");
  CHECK(FindWindowA(NULL, TITLE) == NULL, "the window is gone");

  UnmapViewOfFile(g_pBlock);
  CloseHandle(hMapping);
  CloseHandle(g_hEvent);
  CloseHandle(hAgent);
  if (g_nFailures == 0) printf("every check passed\n");
  return g_nFailures == 0 ? 0 : 1;
}
