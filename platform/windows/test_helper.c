/* Test helper for the Windows suite.
 *   window [ms]         creates a message-only window, prints "HWND PID", and lives until its
 *                       stdin closes or ms (default 30000) pass.
 *   api-version MODULE  loads the add-on without a Node host and prints what its
 *                       node_api_module_get_api_version_v1 answers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static DWORD WINAPI watch_stdin(LPVOID main_thread) {
    char buf[256];
    DWORD n = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buf, sizeof buf, &n, NULL) && n > 0) {
    }
    PostThreadMessageW((DWORD)(UINT_PTR)main_thread, WM_QUIT, 0, 0);
    return 0;
}

static int window_mode(DWORD ms) {
    MSG msg;
    HWND window = CreateWindowExW(0, L"STATIC", L"vrin test window", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  NULL, NULL, NULL);
    if (window == NULL) {
        fprintf(stderr, "CreateWindowExW failed: %lu\n", GetLastError());
        return 2;
    }
    /* The queue exists once the window does, so the watcher's WM_QUIT cannot be lost. */
    if (CreateThread(NULL, 0, watch_stdin, (LPVOID)(UINT_PTR)GetCurrentThreadId(), 0, NULL) ==
        NULL) {
        return 2;
    }
    SetTimer(NULL, 0, ms, NULL);
    printf("%llu %lu\n", (unsigned long long)(UINT_PTR)window, GetCurrentProcessId());
    fflush(stdout);
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (msg.message == WM_TIMER) break;
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    return 0;
}

static int api_version_mode(const char* path) {
    typedef int (*version_fn)(void);
    HMODULE module = LoadLibraryA(path);
    version_fn version;
    if (module == NULL) {
        fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError());
        return 2;
    }
    version =
        (version_fn)(void (*)(void))GetProcAddress(module, "node_api_module_get_api_version_v1");
    if (version == NULL) {
        printf("none\n");
        return 0;
    }
    printf("%d\n", version());
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "window") == 0) {
        return window_mode(argc >= 3 ? (DWORD)strtoul(argv[2], NULL, 10) : 30000);
    }
    if (argc == 3 && strcmp(argv[1], "api-version") == 0) return api_version_mode(argv[2]);
    fprintf(stderr, "usage: %s window [ms] | api-version MODULE\n", argv[0]);
    return 64;
}
