// Linked against the Windows objects by compile_win32.sh: every platform service the launcher
// calls must have a Windows definition, not only a declaration.
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_transfers.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/udp_port.h"
#include "platform/window_frame.h"

int main(int argc, char** argv) {
    if (argc > 0) return 0;  // never run: only the link matters
    std::error_code error;
    LocalDateTime when;
    MonotonicSeconds();
    SleepMilliseconds(0);
    ThreadCpuSeconds();
    ShareUdpPort(0);
    WaitForDatagrams({}, 0);
    ToLocalTime(0, when);
    StyleWindowFrame(nullptr, 0, 0, 0);
    SplitWindowsCommandLine("");
    EnvironmentValue("");
    HasEnvironmentValue("");
    SetEnvironmentValue("", nullptr);
    PerUserDataFolder();
    NarrowPath(NativePath(""));
    NativeSeparator();
    FolderPart("");
    ParentFolder("");
    MoveFileReplacing("", "", error);
    CopyFileReplacing("", "", error);
    ReplaceFileContents("", "", true, error);
    RunningExecutablePath();
    ProgramArguments(argc, argv);
    StartDetachedProcess("", "", "");
    MakeRunnable("");
    HttpTransfers http;
    std::vector<HttpResult> done;
    http.cancel(http.get("", 0));
    http.poll(done, 0);
    http.active();
    http.bytesReceived();
    return 0;
}
