/* Benchmarks of the Windows build under Wine, each beside its baseline of the same run:
 *  - a request round trip (QueryAddr of a name the agent knows, answered from its list, and the
 *    pulse) against a bare SendMessage round trip to another Wine process's window;
 *  - start-up to the first request answered against the bare window program's start-up to its
 *    first answer.
 * Usage: bench_wine AGENT.EXE BARE.EXE [ROUND_TRIPS] */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define AGENT_TITLE "ORMEL Service Advertising Protocol Server"
#define BARE_TITLE "orsap bare window"

static double Now(void) {
  static LARGE_INTEGER frequency;
  LARGE_INTEGER t;
  if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&t);
  return (double)t.QuadPart / (double)frequency.QuadPart;
}

static HANDLE Start(const char* pszProgram) {
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  char command[MAX_PATH + 2];
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  snprintf(command, sizeof command, "\"%s\"", pszProgram);
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return NULL;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

/* Starts the program and waits until its window answers the message: the seconds it took. */
static double StartUntilAnswered(const char* pszProgram, const char* pszTitle, UINT nMessage, WPARAM code,
                                 HANDLE* phProcess, HWND* phWnd) {
  const double t0 = Now();
  HWND hWnd = NULL;
  *phProcess = Start(pszProgram);
  if (!*phProcess) return -1;
  while (!(hWnd = FindWindowA(NULL, pszTitle))) {
    if (WaitForSingleObject(*phProcess, 0) == WAIT_OBJECT_0 || Now() - t0 > 120) return -1;
    MsgWaitForMultipleObjects(0, NULL, FALSE, 1, QS_ALLINPUT);
  }
  SendMessageA(hWnd, nMessage, code, 0);
  *phWnd = hWnd;
  return Now() - t0;
}

int main(int argc, char** argv) {
  const int nRounds = argc > 3 ? atoi(argv[3]) : 1000;
  const UINT nRequest = RegisterWindowMessageA("WMU_ORMEL_SAP_SERVER_MSG");
  const UINT nBare = RegisterWindowMessageA("WMU_ORSAP_BARE_MSG");
  HANDLE hAgent, hBare, hMapping;
  HWND hAgentWnd, hBareWnd;
  unsigned char* pBlock;
  double tAgentStart, tBareStart, t0, tBare, tRequest;
  int i, nBlock;

  if (argc < 3 || nRounds <= 0) {
    fprintf(stderr, "usage: bench_wine AGENT.EXE BARE.EXE [ROUND_TRIPS]\n");
    return 2;
  }
  WritePrivateProfileStringA("CLIENT", "QUERYTIMEOUT", "1", "ORSAP.INI");

  tBareStart = StartUntilAnswered(argv[2], BARE_TITLE, nBare, 0, &hBare, &hBareWnd);
  tAgentStart = StartUntilAnswered(argv[1], AGENT_TITLE, nRequest, 4, &hAgent, &hAgentWnd);
  if (tBareStart < 0 || tAgentStart < 0) {
    fprintf(stderr, "a program did not start\n");
    return 1;
  }
  hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "ORMELSAPMemMapFileObject");
  pBlock = hMapping ? (unsigned char*)MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, 1024) : NULL;
  if (!pBlock) return 1;

  /* One service, then a resolver: QueryAddr then finds the name in the agent's list. */
  memset(pBlock, 0, 1024);
  pBlock[6] = 0x05;
  pBlock[7] = 0x75;
  strcpy((char*)pBlock + 8, "BENCHSVC");
  pBlock[60] = 0x7F;
  pBlock[63] = 1;
  pBlock[66] = 0x45;
  pBlock[69] = 1;
  SendMessageA(hAgentWnd, nRequest, 0, 1);
  SendMessageA(hAgentWnd, nRequest, 0, 3);

  /* Blocks of each in turn, the best block of each kind counted, so that neither pays alone for
   * a busy moment of the machine or for warming up. */
  tBare = tRequest = 1e9;
  for (nBlock = 0; nBlock < 5; ++nBlock) {
    double t;
    t0 = Now();
    for (i = 0; i < nRounds; ++i) SendMessageA(hBareWnd, nBare, 1, 0);
    t = (Now() - t0) / nRounds;
    if (t < tBare) tBare = t;
    t0 = Now();
    for (i = 0; i < nRounds; ++i) SendMessageA(hAgentWnd, nRequest, 3, 0);
    t = (Now() - t0) / nRounds;
    if (t < tRequest) tRequest = t;
  }

  printf("request round trip (QueryAddr answered from the list): %8.1f us\n", tRequest * 1e6);
  printf("bare SendMessage round trip between two processes:     %8.1f us\n", tBare * 1e6);
  printf("ratio:                                                  %8.2f\n", tRequest / tBare);
  printf("start-up to the first request answered:                 %8.1f ms\n", tAgentStart * 1e3);
  printf("bare window program start-up to its first answer:       %8.1f ms\n", tBareStart * 1e3);
  printf("ratio:                                                  %8.2f\n", tAgentStart / tBareStart);

  SendMessageA(hAgentWnd, nRequest, 2, 0);
  SendMessageA(hBareWnd, nBare, 2, 0);
  WaitForSingleObject(hAgent, 60000);
  WaitForSingleObject(hBare, 60000);
  return 0;
}
